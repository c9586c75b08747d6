// The main window's navigation; in gaming mode only Home stays usable.

import { Copy, FolderOpen, House, Pause, Settings, type LucideIcon } from 'lucide-react';
import { Logo } from '../../../components/Logo';
import type { ActiveView } from '../../../store/types';
import { appStore, useAppStore } from '../../pageStore';
import { useAppVersion } from './useAppVersion';

const ITEMS: { view: ActiveView; label: string; icon: LucideIcon }[] = [
  { view: 'home', label: 'Home', icon: House },
  { view: 'index', label: 'Index', icon: FolderOpen },
  { view: 'duplicates', label: 'Duplicates', icon: Copy },
  { view: 'settings', label: 'Settings', icon: Settings },
];

export const GAMING_LOCK_TIP = 'Resume Quillstone (Gaming mode is on) to use this section';

export function Sidebar() {
  const activeView = useAppStore((state) => state.activeView);
  const gaming = useAppStore((state) => state.appMode === 'gaming');
  const version = useAppVersion();
  return (
    <nav className="flex h-full w-[220px] shrink-0 select-none flex-col border-r border-[var(--border-color)] bg-[var(--bg-secondary)]">
      <div data-qs-drag-region className="p-5 [&_img]:pointer-events-none" draggable={false}>
        <Logo height={32} />
      </div>
      <div
        className="mx-5 mb-4 h-px"
        style={{
          background: 'linear-gradient(90deg, transparent, var(--border-color), transparent)',
        }}
      />
      <div className="flex flex-col gap-0.5 px-3">
        {ITEMS.map(({ view, label, icon: Icon }) => {
          const current = view === activeView;
          const locked = gaming && view !== 'home';
          const look = current
            ? 'bg-[var(--bg-active)] font-semibold text-brand-blue'
            : 'font-medium text-[var(--text-secondary)]';
          const hover = locked
            ? 'cursor-not-allowed opacity-40'
            : current
              ? ''
              : 'hover:bg-[var(--bg-hover)] hover:text-[var(--text-primary)]';
          return (
            <button
              key={view}
              type="button"
              aria-current={current ? 'page' : undefined}
              aria-disabled={locked || undefined}
              title={locked ? GAMING_LOCK_TIP : undefined}
              onClick={() => !locked && appStore.getState().setActiveView(view)}
              className={`relative flex h-[38px] items-center gap-2.5 rounded-lg px-3 text-left text-[13px] ${look} ${hover}`}
            >
              {current && (
                <span className="absolute bottom-2.5 left-1 top-2.5 w-0.5 rounded bg-brand-blue" />
              )}
              <Icon size={16} />
              <span className="flex-1">{label}</span>
              {locked && (
                <Pause size={12} aria-label={GAMING_LOCK_TIP} color="var(--text-tertiary)" />
              )}
            </button>
          );
        })}
      </div>
      <div className="mt-auto px-6 py-4 text-[11px] text-[var(--text-tertiary)]">
        {version && `v${version}`}
      </div>
    </nav>
  );
}
