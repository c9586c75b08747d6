// The About tab: the product, its version and what it is built with.

import { Info } from 'lucide-react';
import { useAppVersion } from '../frame/useAppVersion';
import { SettingsCard } from './SettingsBlocks';

export function AboutTab() {
  const version = useAppVersion();
  return (
    <SettingsCard>
      <div className="p-5">
        <div className="flex items-center gap-3">
          <Info size={17} className="text-[var(--text-tertiary)]" />
          <span className="text-[14px] font-semibold text-[var(--text-primary)]">Quillstone</span>
          <span className="text-[12px] text-[var(--text-tertiary)]">Version {version ?? '—'}</span>
        </div>
        <p className="ml-[29px] mt-2 text-[12px] leading-[1.6] text-[var(--text-secondary)]">
          AI-powered local semantic search engine. All processing runs on-device — your files never
          leave your machine.
        </p>
        <p className="ml-[29px] mt-3 text-[11px] text-[var(--text-tertiary)]">
          Built with WebKitGTK, React and our own CPU tensor library.
        </p>
      </div>
    </SettingsCard>
  );
}
