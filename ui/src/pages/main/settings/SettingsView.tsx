// The Settings page: its head, the tab bar and the selected tab's body.

import { useState } from 'react';
import { AboutTab } from './AboutTab';
import { AdvancedTab } from './AdvancedTab';
import { AiModelsTab } from './AiModelsTab';
import { CaptionMigrationCard } from './CaptionMigrationCard';
import { GeneralTab } from './GeneralTab';
import { UpdatesTab } from './UpdatesTab';

export const settingsTabs = [
  { id: 'general', label: 'General', body: GeneralTab },
  { id: 'ai', label: 'AI & Models', body: AiModelsTab },
  { id: 'updates', label: 'Updates', body: UpdatesTab },
  { id: 'advanced', label: 'Advanced', body: AdvancedTab },
  { id: 'about', label: 'About', body: AboutTab },
] as const;

type TabId = (typeof settingsTabs)[number]['id'];

export function SettingsView() {
  const [tab, setTab] = useState<TabId>('general');
  const Body = settingsTabs.find((entry) => entry.id === tab)!.body;
  return (
    <div className="page-enter w-full max-w-[640px]">
      <h1 className="text-[22px] font-bold tracking-[-0.02em] text-[var(--text-primary)]">
        Settings
      </h1>
      <p className="mb-5 mt-1.5 text-[13px] text-[var(--text-secondary)]">
        Configure Quillstone to work the way you want.
      </p>
      <CaptionMigrationCard />
      <div
        role="tablist"
        className="mb-6 flex flex-wrap gap-1.5 border-b border-[var(--border-subtle)] pb-4"
      >
        {settingsTabs.map((entry) => {
          const selected = entry.id === tab;
          return (
            <button
              key={entry.id}
              type="button"
              role="tab"
              aria-selected={selected}
              onClick={() => setTab(entry.id)}
              className={`rounded-lg border px-3.5 py-1.5 text-[13px] font-semibold ${selected ? 'border-brand-blue/35 bg-brand-blue/12 text-brand-blue' : 'border-transparent text-[var(--text-secondary)] hover:bg-[var(--bg-hover)]'}`}
            >
              {entry.label}
            </button>
          );
        })}
      </div>
      <Body />
    </div>
  );
}
