// The wizard's steps other than the model downloads: welcome, folders,
// profile, theme and the hotkey lesson.

import { useEffect } from 'react';
import { FolderIcon, FolderPlus, Lock, Monitor, Search, Sparkles, X } from 'lucide-react';
import type { ModelStatusEntry, PerformanceProfile, ThemeChoice } from '../../../api/types';
import { pickPath } from '../../../bridge';
import { applyTheme } from '../../../lib/theme';
import { appStore, useAppStore } from '../../pageStore';
import { languageModelOf, tierDownloadText } from '../models/modelRegistry';
import { useModelStatus } from '../models/ModelStatusRow';
import { BRAND } from '../../../lib/color';

const heading = 'text-[28px] font-bold text-[var(--text-primary)]';
const lead = 'mt-2 text-[13px] text-[var(--text-secondary)]';
const selectedLook =
  'border-brand-blue shadow-[0_0_0_4px_color-mix(in_srgb,var(--color-brand-blue)_12%,transparent)]';
const idleLook = 'border-[var(--border-subtle)] hover:border-brand-blue';

function Illustration({ children }: { children: React.ReactNode }) {
  return (
    <div className="flex aspect-square w-full max-w-[320px] items-center justify-center rounded-[24px] bg-[linear-gradient(135deg,rgba(78,205,196,0.14),color-mix(in_srgb,var(--color-brand-blue)_14%,transparent),rgba(139,92,246,0.14))]">
      {children}
    </div>
  );
}

export function WelcomeStep() {
  const revisit = useAppStore((state) => state.onboardingMode) === 'revisit';
  return (
    <div className="grid grid-cols-2 items-center gap-12">
      <Illustration>
        <Search size={96} color={BRAND} strokeWidth={1.5} />
      </Illustration>
      <div>
        <h1 className="text-[32px] font-bold text-[var(--text-primary)]">
          {revisit ? 'Adjust your setup' : 'AI search for your files'}
        </h1>
        <p className="mt-3 flex items-start gap-2 text-[14px] text-[var(--text-secondary)]">
          <Lock size={15} className="mt-0.5 shrink-0" />
          {revisit
            ? 'Update your folders, AI tier, or theme. Your index stays put — only the chosen settings change.'
            : 'Everything runs on your machine. Nothing leaves it.'}
        </p>
      </div>
    </div>
  );
}

export function FoldersStep() {
  const folders = useAppStore((state) => state.onboardingDraft.folders);
  const { updateOnboardingDraft } = appStore.getState();
  const add = async () => {
    try {
      const path = await pickPath({ directory: true, title: 'Pick a folder to index' });
      const current = appStore.getState().onboardingDraft.folders;
      if (path && !current.includes(path)) updateOnboardingDraft({ folders: [...current, path] });
    } catch (error) {
      console.error('Folder dialog cancelled or failed:', error);
    }
  };
  return (
    <div className="grid grid-cols-[1fr_1.2fr] items-center gap-12">
      <Illustration>
        <FolderIcon size={96} color={BRAND} strokeWidth={1.5} />
      </Illustration>
      <div>
        <h1 className={heading}>Pick folders to index</h1>
        <p className={lead}>
          We'll watch them for changes — no need to re-index manually. Add more later from Settings.
        </p>
        <ul
          aria-label="Folders"
          className="mt-4 flex max-h-[180px] flex-col gap-1.5 overflow-y-auto"
        >
          {folders.length === 0 ? (
            <li className="rounded-lg border border-dashed border-[var(--border-color)] p-3 text-[12px] italic text-[var(--text-tertiary)]">
              No folders picked yet. Click below to add one.
            </li>
          ) : (
            folders.map((path) => (
              <li
                key={path}
                className="flex items-center gap-2 rounded-lg border border-[var(--border-subtle)] bg-[var(--bg-secondary)] px-3 py-2 text-[12px]"
              >
                <FolderIcon size={14} color={BRAND} className="shrink-0" />
                <span
                  title={path}
                  className="min-w-0 flex-1 truncate text-left text-[var(--text-primary)]"
                  style={{ direction: 'rtl' }}
                >
                  <bdi>{path}</bdi>
                </span>
                <button
                  type="button"
                  aria-label={`Remove ${path}`}
                  onClick={() =>
                    updateOnboardingDraft({ folders: folders.filter((other) => other !== path) })
                  }
                  className="text-[var(--text-tertiary)]"
                >
                  <X size={13} />
                </button>
              </li>
            ))
          )}
        </ul>
        <button
          type="button"
          onClick={() => void add()}
          className="mt-3 flex items-center gap-2 rounded-lg border border-dashed border-brand-blue px-3.5 py-2 text-[13px] font-medium text-brand-blue"
        >
          <FolderPlus size={14} />
          Add folder
        </button>
      </div>
    </div>
  );
}

// Sizes and the language model's name come from the core's model registry.
const TIERS: {
  tier: PerformanceProfile;
  label: string;
  tagline: string;
  bullets: (languageModel: string | null) => string[];
}[] = [
  {
    tier: 'lite',
    label: 'Lite',
    tagline: 'Fast keyword + semantic search. No AI chat.',
    bullets: () => ['BM25 + embeddings', 'CLIP visual search', 'Lowest CPU/GPU usage'],
  },
  {
    tier: 'balanced',
    label: 'Balanced',
    tagline: 'Search + AI chat with the small model.',
    bullets: (model) => [
      'Everything in Lite',
      `AI chat with ${model ?? 'the small model'}`,
      'On-demand summaries',
    ],
  },
  {
    tier: 'max',
    label: 'Max',
    tagline: 'Pre-computed summaries + the larger model.',
    bullets: (model) => [
      'Everything in Balanced',
      `AI chat with ${model ?? 'the larger model'}`,
      'Pre-computed summaries',
    ],
  },
];

function TierSize({ entries, tier }: { entries: ModelStatusEntry[]; tier: PerformanceProfile }) {
  const { text, tip } = tierDownloadText(entries, tier);
  return (
    <span title={tip} className="text-[11px] text-[var(--text-tertiary)]">
      {text}
    </span>
  );
}

export function ProfileStep() {
  const hardware = useAppStore((state) => state.hardwareInfo);
  const draftTier = useAppStore((state) => state.onboardingDraft.tier);
  useEffect(() => {
    if (!appStore.getState().hardwareInfo) void appStore.getState().loadHardwareInfo();
  }, []);
  const recommended = hardware?.recommended_profile ?? 'balanced';
  const selected = draftTier ?? recommended;
  const entries = useModelStatus();
  return (
    <div>
      <h1 className={heading}>Pick your AI experience</h1>
      <p className={lead}>
        You can change this anytime in Settings. Higher tiers add chat, summaries, and rename
        suggestions.
      </p>
      <div className="mt-6 grid grid-cols-3 gap-3">
        {TIERS.map((card) => (
          <button
            key={card.tier}
            type="button"
            aria-pressed={card.tier === selected}
            onClick={() => appStore.getState().updateOnboardingDraft({ tier: card.tier })}
            className={`relative flex flex-col gap-1.5 rounded-[var(--card-radius)] border-[1.5px] bg-[var(--bg-secondary)] p-4 text-left ${card.tier === selected ? selectedLook : idleLook}`}
          >
            {card.tier === recommended && (
              <span className="absolute right-3 top-3 flex items-center rounded-full bg-brand-blue/12 px-2 py-0.5 text-[9px] font-bold uppercase text-brand-blue">
                <Sparkles size={9} /> Recommended
              </span>
            )}
            <span className="text-[15px] font-semibold text-[var(--text-primary)]">
              {card.label}
            </span>
            <TierSize entries={entries} tier={card.tier} />
            <span className="text-[12px] text-[var(--text-secondary)]">{card.tagline}</span>
            {card.bullets(languageModelOf(entries, card.tier)).map((bullet) => (
              <span key={bullet} className="text-[11.5px] text-[var(--text-tertiary)]">
                <span className="mr-1.5 text-brand-blue">•</span>
                {bullet}
              </span>
            ))}
          </button>
        ))}
      </div>
      {hardware && (
        <p className="mt-3 text-[11px] text-[var(--text-tertiary)]">
          Detected: {Math.round(hardware.total_ram_mb / 1024)} GB RAM, {hardware.cpu_cores} cores
          {hardware.gpu_available ? `, ${hardware.gpu_description ?? ''}` : ', no GPU'}
        </p>
      )}
    </div>
  );
}

const PALETTES = {
  light: { bg: '#F8F9FB', side: '#FFFFFF', card: '#FFFFFF', border: '#E4E6EB', dim: '#9DA3AE' },
  dark: { bg: '#0F1117', side: '#181B24', card: '#1F2330', border: '#2A2F3D', dim: '#5E6577' },
};

function Miniature({ palette }: { palette: keyof typeof PALETTES }) {
  const p = PALETTES[palette];
  return (
    <svg viewBox="0 0 200 120" className="h-full w-full" aria-hidden>
      <rect width="200" height="120" fill={p.bg} />
      <rect width="44" height="120" fill={p.side} stroke={p.border} />
      {[16, 28, 40, 52].map((y) => (
        <rect key={y} x="8" y={y} width="26" height="4" rx="2" fill={p.dim} />
      ))}
      <rect x="6" y="14" width="2" height="8" fill={BRAND} />
      {[14, 66].map((y) => (
        <g key={y}>
          <rect x="54" y={y} width="136" height="42" rx="6" fill={p.card} stroke={p.border} />
          <rect x="64" y={y + 12} width="80" height="4" rx="2" fill={p.dim} />
          <rect x="64" y={y + 22} width="56" height="4" rx="2" fill={p.dim} />
        </g>
      ))}
      <circle cx="178" cy="26" r="4" fill={BRAND} />
    </svg>
  );
}

export function ThemeStep() {
  const draftTheme = useAppStore((state) => state.onboardingDraft.theme);
  const stored = useAppStore((state) => state.settings.theme);
  const current = draftTheme ?? stored ?? 'system';
  const choose = (theme: ThemeChoice) => {
    appStore.getState().updateOnboardingDraft({ theme });
    applyTheme(theme);
  };
  const cards: [ThemeChoice, string][] = [
    ['light', 'Light'],
    ['dark', 'Dark'],
    ['system', 'System'],
  ];
  return (
    <div>
      <h1 className={heading}>Pick your theme</h1>
      <p className={lead}>You can change this anytime in Settings.</p>
      <div className="mt-6 flex gap-4">
        {cards.map(([theme, label]) => (
          <button
            key={theme}
            type="button"
            aria-pressed={theme === current}
            onClick={() => choose(theme)}
            className={`relative flex flex-col gap-2 rounded-[var(--card-radius)] border-[1.5px] bg-[var(--bg-secondary)] p-3 ${theme === current ? selectedLook : idleLook}`}
          >
            <span className="relative block h-[120px] w-[200px] overflow-hidden rounded-md">
              {theme === 'system' ? (
                <>
                  <span className="absolute inset-y-0 left-0 w-1/2 overflow-hidden">
                    <span className="block h-[120px] w-[200px]">
                      <Miniature palette="light" />
                    </span>
                  </span>
                  <span className="absolute inset-y-0 right-0 w-1/2 overflow-hidden">
                    <span className="block h-[120px] w-[200px] -translate-x-1/2">
                      <Miniature palette="dark" />
                    </span>
                  </span>
                  <span className="absolute inset-y-0 left-1/2 w-px bg-brand-blue" />
                </>
              ) : (
                <Miniature palette={theme} />
              )}
            </span>
            <span className="text-[13px] font-semibold text-[var(--text-primary)]">{label}</span>
            {theme === 'system' && (
              <Monitor size={14} className="absolute right-3 top-3 text-[var(--text-tertiary)]" />
            )}
          </button>
        ))}
      </div>
    </div>
  );
}

/** The hotkey's parts as key caps: "Ctrl+K" gives Ctrl and K; empty parts are dropped. */
export const hotkeyCaps = (hotkey: string) =>
  hotkey
    .split('+')
    .map((part) => part.trim())
    .filter(Boolean);

export function FinishStep() {
  const hotkey = useAppStore((state) => state.settings.hotkey) || 'Ctrl+K';
  const caps = hotkeyCaps(hotkey);
  return (
    <div className="flex flex-col items-center text-center">
      <div className="flex items-center gap-2">
        {caps.map((cap, index) => (
          <span key={index} className="flex items-center gap-2">
            {index > 0 && <span className="text-[var(--text-tertiary)]">+</span>}
            <span
              className={`wizard-key-press flex h-11 items-center justify-center rounded-lg border border-[var(--border-color)] bg-[var(--bg-secondary)] text-[15px] font-semibold text-[var(--text-primary)] shadow-[0_2px_0_var(--border-color)] ${cap.length === 1 ? 'min-w-11' : 'min-w-[60px] px-3.5'}`}
              style={{ animationDelay: `${index * 0.4}s` }}
            >
              {cap}
            </span>
          </span>
        ))}
      </div>
      <h1 className={`${heading} mt-6`}>Search anywhere, anytime</h1>
      <p className={lead}>
        Press <b>{hotkey}</b> from any app to open Quillstone.
      </p>
      <div className="mt-6 w-full max-w-[420px] rounded-[var(--card-radius)] border border-[var(--border-subtle)] bg-[var(--bg-secondary)] p-3 text-left text-[12px]">
        <p className="flex items-center gap-2 border-b border-[var(--border-subtle)] pb-2 text-[var(--text-primary)]">
          <Search size={14} className="text-[var(--text-tertiary)]" />
          Q4 budget<span className="animate-pulse">|</span>
        </p>
        <p className="mt-2 rounded-md border-l-2 border-brand-blue bg-brand-blue/8 px-2 py-1.5">
          <span className="block font-medium text-[var(--text-primary)]">
            budget_2024_q4_final.xlsx
          </span>
          <span className="text-[var(--text-tertiary)]">Documents › Finance</span>
        </p>
        <p className="mt-1 px-2 py-1.5">
          <span className="block font-medium text-[var(--text-primary)]">Q4 planning notes.md</span>
          <span className="text-[var(--text-tertiary)]">Documents › Notes</span>
        </p>
      </div>
    </div>
  );
}
