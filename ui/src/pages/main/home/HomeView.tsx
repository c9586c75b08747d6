// Home: how to search, what the core is doing now, the library's size and the
// files indexed last; a first-time user gets three getting-started steps.

import { useState } from 'react';
import {
  Cpu,
  Download,
  FileText,
  FolderOpen,
  FolderPlus,
  HardDrive,
  Layers,
  Search,
  X,
  type LucideIcon,
} from 'lucide-react';
import * as core from '../../../api/commands';
import { useCommand } from '../../../api/useCommand';
import type { PerformanceProfile } from '../../../api/types';
import { formatBytes } from '../../../lib/format';
import { hotkeyParts } from '../../../lib/hotkeys';
import { appStore, useAppStore } from '../../pageStore';
import { ModelStatusRow, useModelStatus } from '../models/ModelStatusRow';
import { RecentActivity } from './RecentActivity';
import { SectionHeading } from './SectionHeading';
import { IndexingCard, ScheduledFoldersCard, SummaryCard, useScheduledFolders } from './WorkCards';
import { currentWork, isIndexing, isLibraryEmpty } from './workState';
import { useTrayAvailable } from '../../../lib/tray';
import { BRAND, tint } from '../../../lib/color';

const BANNER_KEY = 'qs.profileBannerDismissed';

const PROFILES: Record<PerformanceProfile, { label: string; tagline: string }> = {
  lite: { label: 'Lite', tagline: 'core search only — no heavy AI features by default' },
  balanced: { label: 'Balanced', tagline: 'AI Q&A enabled, transcription stays opt-in' },
  max: { label: 'Max', tagline: 'all AI features available — toggle on as you need them' },
};

function ProfileBanner() {
  const profile = useAppStore((state) => state.performance?.profile);
  const [dismissed, setDismissed] = useState(() => localStorage.getItem(BANNER_KEY) === '1');
  const known = profile && Object.hasOwn(PROFILES, profile) ? PROFILES[profile] : null;
  if (dismissed || !known) return null;
  return (
    <div className="mb-6 flex items-center gap-3 rounded-[var(--card-radius)] border border-[var(--border-subtle)] bg-[var(--bg-secondary)] px-4 py-3">
      <span className="flex h-7 w-7 shrink-0 items-center justify-center rounded-md bg-brand-blue/12">
        <Cpu size={14} color={BRAND} />
      </span>
      <p className="flex-1 text-[12px] leading-[1.5] text-[var(--text-secondary)]">
        Quillstone matched your hardware to <b>{known.label}</b> mode — {known.tagline}.{' '}
        <button
          type="button"
          className="font-semibold text-brand-blue"
          onClick={() => appStore.getState().setActiveView('settings')}
        >
          Change in Settings
        </button>
      </p>
      <button
        type="button"
        title="Dismiss"
        aria-label="Dismiss"
        onClick={() => {
          localStorage.setItem(BANNER_KEY, '1');
          setDismissed(true);
        }}
        className="text-[var(--text-tertiary)]"
      >
        <X size={14} />
      </button>
    </div>
  );
}

export function KeyCaps({ hotkey, size = 11 }: { hotkey: string; size?: number }) {
  return (
    <span className="inline-flex items-center gap-1 align-middle">
      {hotkeyParts(hotkey).map((part, index) => (
        <span key={index} className="inline-flex items-center gap-1">
          {index > 0 && <span className="font-normal text-[var(--text-tertiary)]">+</span>}
          <kbd
            className="min-w-4 rounded border border-[var(--border-subtle)] bg-[var(--bg-secondary)] px-1.5 py-0.5 text-center font-mono font-semibold"
            style={{ fontSize: size }}
          >
            {part}
          </kbd>
        </span>
      ))}
    </span>
  );
}

function HotkeyCard({ compact }: { compact: boolean }) {
  const tray = useTrayAvailable();
  const gaming = useAppStore((state) => state.appMode === 'gaming');
  const hotkey = useAppStore((state) => state.settings.hotkey) || 'Ctrl+K';
  const secondary = useAppStore((state) => state.settings.hotkey_secondary);
  const showOverlay = useCommand(core.showSearchOverlay, { log: 'show_search_overlay failed:' });
  if (gaming) return null;
  return (
    <div
      className={`flex items-center gap-3 rounded-[var(--card-radius)] border border-brand-blue/18 ${compact ? 'px-4 py-3' : 'mb-8 px-[18px] py-3.5'}`}
      style={{
        background: `linear-gradient(135deg, ${tint(BRAND, 0.08)}, rgba(167,139,250,0.06))`,
      }}
    >
      <span className="flex h-[30px] w-[30px] shrink-0 items-center justify-center rounded-lg bg-brand-blue/15">
        <Search size={15} color={BRAND} />
      </span>
      <div className="flex-1">
        <p className="text-[13px] font-semibold text-[var(--text-primary)]">
          Press <KeyCaps hotkey={hotkey} /> anywhere to search
        </p>
        <p className="text-[11.5px] text-[var(--text-tertiary)]">
          {secondary ? (
            <>
              or <KeyCaps hotkey={secondary} size={10} /> — works system-wide, even when the app is
              hidden.
            </>
          ) : (
            `Works system-wide, even when ${tray ? 'the app is hidden in the tray' : 'this window is closed'}.`
          )}
        </p>
      </div>
      <button
        type="button"
        onClick={() => void showOverlay.run()}
        className="flex items-center gap-1.5 rounded-lg bg-brand-blue px-3 py-1.5 text-[12px] text-white hover:bg-brand-blue-hover"
      >
        <Search size={12} />
        Open Search
      </button>
    </div>
  );
}

function GettingStarted() {
  const hotkey = useAppStore((state) => state.settings.hotkey) || 'Ctrl+K';
  const steps = [
    ['Add folders', 'Tell Quillstone which folders to search through.'],
    ['Wait for indexing', 'The first scan takes longest. Future updates are instant.'],
    [`Press ${hotkey}`, 'Open the search overlay anytime to find your files.'],
  ];
  return (
    <div className="my-6 flex flex-col gap-3">
      {steps.map(([title, description], index) => (
        <div
          key={title}
          className="flex items-center gap-3 rounded-[var(--card-radius)] border border-[var(--border-subtle)] bg-[var(--bg-secondary)] px-4 py-3"
        >
          <span className="flex h-7 w-7 shrink-0 items-center justify-center rounded-full bg-brand-blue text-[12px] font-semibold text-white">
            {index + 1}
          </span>
          <div>
            <p className="text-[13px] font-semibold text-[var(--text-primary)]">{title}</p>
            <p className="text-[12px] text-[var(--text-tertiary)]">{description}</p>
          </div>
        </div>
      ))}
      <button
        type="button"
        onClick={() => appStore.getState().setActiveView('index')}
        className="flex w-full items-center justify-center gap-2 rounded-lg bg-brand-blue px-6 py-3 text-[14px] text-white hover:bg-brand-blue-hover"
      >
        <FolderPlus size={16} />
        Add Your First Folder
      </button>
    </div>
  );
}

// The eager models not loaded yet, and any model whose download failed, with
// its reason and a Retry.
function ModelSetupCard() {
  const pending = useModelStatus().filter(
    (entry) => entry.applies && !entry.loaded && (!entry.lazy || entry.state === 'failed'),
  );
  if (pending.length === 0) return null;
  return (
    <div className="mb-4 rounded-[var(--card-radius)] border border-brand-blue/25 bg-[var(--bg-secondary)] px-[18px] py-3.5">
      <p className="flex items-center gap-2 text-[13px] font-semibold text-[var(--text-primary)]">
        <Download size={14} color={BRAND} />
        Setting up AI models
      </p>
      <p className="text-[11.5px] text-[var(--text-tertiary)]">
        Some features will turn on once these finish downloading.
      </p>
      {pending.map((entry) => (
        <ModelStatusRow key={entry.key} entry={entry} compact retry={entry.state === 'failed'} />
      ))}
    </div>
  );
}

function ActiveWorkSection() {
  const appMode = useAppStore((state) => state.appMode);
  const progress = useAppStore((state) => state.indexingProgress);
  const summary = useAppStore((state) => state.backgroundSummary);
  const queue = useAppStore((state) => state.indexQueue);
  const scheduled = useScheduledFolders();
  const work = currentWork(appMode, progress, queue, summary);
  return (
    <>
      <ModelSetupCard />
      {(work || scheduled.length > 0) && (
        <>
          <div className="mb-3">
            <SectionHeading icon={Layers}>Active Work</SectionHeading>
          </div>
          {work === 'indexing' && <IndexingCard />}
          {work === 'summarising' && <SummaryCard />}
          <ScheduledFoldersCard />
        </>
      )}
    </>
  );
}

function StatTile({
  icon: Icon,
  label,
  value,
}: {
  icon: LucideIcon;
  label: string;
  value: string;
}) {
  return (
    <div className="rounded-[var(--card-radius)] border border-[var(--border-subtle)] bg-[var(--bg-secondary)] px-4 py-3">
      <p title={value} className="truncate text-[20px] font-bold text-[var(--text-primary)]">
        {value}
      </p>
      <p className="flex items-center gap-1 text-[11px] text-[var(--text-tertiary)]">
        <Icon size={11} />
        {label}
      </p>
    </div>
  );
}

export function HomeView() {
  const progress = useAppStore((state) => state.indexingProgress);
  const queue = useAppStore((state) => state.indexQueue);
  const stats = useAppStore((state) => state.stats);
  const folderCount = useAppStore((state) => state.folders.length);
  // "Ready" only once no folder is being indexed.
  const indexing = isIndexing(progress, queue);
  const empty = isLibraryEmpty(stats, folderCount);
  const [heading, line] = indexing
    ? ['Indexing Your Files', 'Please keep the app running while we process your files.']
    : empty
      ? ['Welcome to Quillstone', 'Get started in 3 easy steps.']
      : ['Ready to Search', 'Your files have been indexed and ready to search.'];
  return (
    <div className="page-enter max-w-[640px]">
      <h1 className="text-[22px] font-bold tracking-[-0.02em] text-[var(--text-primary)]">
        {heading}
      </h1>
      <p className="mb-6 text-[13px] text-[var(--text-secondary)]">{line}</p>
      <ProfileBanner />
      {!indexing && <HotkeyCard compact={empty} />}
      {empty && !indexing && <GettingStarted />}
      <ActiveWorkSection />
      <div className="mb-3">
        <SectionHeading icon={HardDrive}>Your Library</SectionHeading>
      </div>
      <div className="mb-6 grid grid-cols-[repeat(auto-fit,minmax(140px,1fr))] gap-2.5">
        <StatTile icon={FileText} label="Files" value={(stats?.file_count ?? 0).toLocaleString()} />
        <StatTile
          icon={FolderOpen}
          label="Folders"
          value={(stats?.folder_count ?? 0).toLocaleString()}
        />
        <StatTile icon={Layers} label="Chunks" value={(stats?.chunk_count ?? 0).toLocaleString()} />
        <StatTile
          icon={HardDrive}
          label="Index Size"
          value={formatBytes(stats?.index_size_bytes ?? 0)}
        />
      </div>
      {!empty && <RecentActivity />}
    </div>
  );
}
