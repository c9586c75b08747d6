// The overlay's help: search modes, keyboard shortcuts, AI features, app
// modes and tips.

import { type ReactNode } from 'react';
import { Bot, Gauge, Pause, Sparkles, Zap, type LucideIcon } from 'lucide-react';
import { Dialog, DialogClose, overlayCloseStyle } from '../../components/Dialog';
import { KeyCap } from '../../components/KeyCap';
import { formatHotkey } from '../../lib/hotkeys';
import { useAppStore } from '../pageStore';
import { modeInfo } from './modes';
import { BRAND } from '../../lib/color';

const helpModes: readonly {
  name: string;
  color: string;
  icon: LucideIcon;
  summary: string;
  detail: string;
  example: string;
}[] = [
  {
    name: 'Hybrid',
    color: BRAND,
    icon: modeInfo('hybrid').icon,
    summary: 'AI + keyword combined. The smart default for most searches.',
    detail:
      "Runs all four search techniques and merges them by rank. Best when you don't know exactly which one to use.",
    example: 'Try: "Q4 budget proposal"',
  },
  {
    name: 'Semantic',
    color: '#A78BFA',
    icon: modeInfo('semantic').icon,
    summary: 'Meaning-based. Finds concepts, not just words.',
    detail:
      'Uses AI embeddings to match by concept. Great for natural-language queries; works across languages.',
    example: 'Try: "vacation photos in Italy"',
  },
  {
    name: 'Keyword',
    color: '#F59E0B',
    icon: modeInfo('keyword').icon,
    summary: 'Exact words anywhere in the file.',
    detail: 'Classic full-text search (BM25). Use when you remember specific terms.',
    example: 'Try: "config.toml" or "renew lease"',
  },
  {
    name: 'Exact',
    color: '#9CA3AF',
    icon: modeInfo('exact').icon,
    summary: 'Case-insensitive substring match — verbatim phrase.',
    detail: 'Strictest mode. Use when you need the exact characters in the exact order.',
    example: 'Try: "TODO: review"',
  },
];

const aiFeatures: readonly [string, string][] = [
  [
    'AI Chat',
    'Click the AI button on the search bar to ask a natural-language question across your indexed files. Answers cite the source files in [brackets].',
  ],
  [
    'AI Summary',
    'Every preview shows a one-sentence AI summary of the document. Generated lazily on first open, cached forever after.',
  ],
  [
    'AI Rename',
    'Right-click a file → "Suggest better name…" — get 5 LLM suggestions based on the file\'s content.',
  ],
  [
    'Find Similar',
    'Right-click → Find Similar surfaces files that share embeddings + metadata with the source.',
  ],
  [
    'Pinned chat scope',
    'Right-click a result → "Ask AI about this", or drag results onto the AI chat, to pin them to a chat. Its questions are then scoped to ONLY the pinned files.',
  ],
];

const appModes: readonly { name: string; color: string; icon: LucideIcon; detail: ReactNode }[] = [
  {
    name: 'Active (default)',
    color: 'var(--overlay-text-secondary)',
    icon: Gauge,
    detail: 'Everything works — search, indexing, AI summaries, AI chat, file watcher.',
  },
  {
    name: 'Performance',
    color: BRAND,
    icon: Zap,
    detail:
      'Search + Duplicates only. Indexing + AI summaries + AI chat + file watcher all paused. LLM and image captioner unloaded — search-channel models stay loaded for instant Ctrl+K.',
  },
  {
    name: 'Gaming',
    color: '#F5A524',
    icon: Pause,
    detail: (
      <>
        Everything paused, including Ctrl+K. All unloadable AI models dropped. Some VRAM still sits
        in Quillstone's allocator pool — restart the app from the banner / tray / Ctrl+K paused card
        to release every byte. Reach Gaming via the tray or the title-bar chip; the hotkey toggles
        Active ↔ Performance only.
      </>
    ),
  },
];

const tips: readonly string[] = [
  "Type a file-type word like 'photos' or 'excel' — Quillstone auto-filters.",
  'Right-click a result for Find Similar, Open Folder, Copy Path.',
  'Save your favourite filter combinations as views for one-click reuse.',
  'Multilingual: search English, find Turkish (or vice versa).',
];

/** The shortcut rows; they say what each key really does in the overlay. */
export function shortcutRows(hotkey: string, backupHotkey: string): [string, string][] {
  const rows: [string, string][] = [[formatHotkey(hotkey || 'Ctrl+K'), 'Toggle search overlay']];
  if (backupHotkey) rows.push([formatHotkey(backupHotkey), 'Toggle search overlay (backup)']);
  rows.push(
    ['Esc', 'Close overlay or dropdown'],
    ['↑ / ↓', 'Navigate results'],
    ['Enter', 'Run the search'],
    ['Ctrl + Click', 'Pin result as a preview tab'],
    ['?', 'Open this help panel'],
    ['>', 'Open command palette inside search'],
  );
  return rows;
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
      <h3
        style={{
          fontSize: 10.5,
          fontWeight: 600,
          letterSpacing: '0.06em',
          textTransform: 'uppercase',
          color: 'var(--overlay-text-faint)',
        }}
      >
        {title}
      </h3>
      {children}
    </section>
  );
}

// A mode's icon and name in its colour.
function ModeName({ name, color, icon: Icon }: { name: string; color: string; icon: LucideIcon }) {
  return (
    <span style={{ display: 'inline-flex', alignItems: 'center', gap: 6, color, fontWeight: 600 }}>
      <Icon size={13} />
      {name}
    </span>
  );
}

const card = {
  padding: '10px 12px',
  borderRadius: 8,
  fontSize: 12,
  lineHeight: 1.5,
  background: 'var(--overlay-bg-subtle)',
  border: '1px solid var(--overlay-border)',
  color: 'var(--overlay-text-secondary)',
} as const;

export function HelpPanel({ open, onClose }: { open: boolean; onClose: () => void }) {
  const hotkey = useAppStore((state) => state.settings.hotkey);
  const backupHotkey = useAppStore((state) => state.settings.hotkey_secondary);

  if (!open) return null;
  return (
    <Dialog
      label="How to use search"
      layer={99998}
      scrim={0.6}
      backdropClassName="animate-[tooltipFadeIn_0.15s_ease-out]"
      onDismiss={onClose}
      onEscape={onClose}
      style={{
        position: 'absolute',
        top: 60,
        left: '50%',
        transform: 'translateX(-50%)',
        width: 'min(720px, 92vw)',
        maxHeight: 'calc(100vh - 120px)',
        display: 'flex',
        flexDirection: 'column',
        borderRadius: 14,
        background: 'var(--overlay-bg)',
        color: 'var(--overlay-text)',
        boxShadow: '0 30px 80px rgba(0,0,0,0.5)',
        padding: '24px 28px',
      }}
    >
      <header style={{ display: 'flex', alignItems: 'center', gap: 10, marginBottom: 16 }}>
        <Sparkles size={18} color={BRAND} />
        <h2 style={{ fontSize: 16, fontWeight: 600, flex: 1 }}>How to use search</h2>
        <DialogClose label="Close help" onClick={onClose} style={overlayCloseStyle} />
      </header>
      <div style={{ overflowY: 'auto', display: 'flex', flexDirection: 'column', gap: 20 }}>
        <Section title="Search modes">
          {helpModes.map((mode) => (
            <div key={mode.name} style={card}>
              <div>
                <ModeName {...mode} /> — {mode.summary}
              </div>
              <div>{mode.detail}</div>
              <div style={{ fontStyle: 'italic', color: mode.color }}>{mode.example}</div>
            </div>
          ))}
        </Section>
        <Section title="Keyboard shortcuts">
          <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: '6px 16px' }}>
            {shortcutRows(hotkey, backupHotkey).map(([keys, action]) => (
              <div
                key={action}
                style={{
                  display: 'flex',
                  justifyContent: 'space-between',
                  alignItems: 'center',
                  fontSize: 12,
                }}
              >
                <span style={{ color: 'var(--overlay-text-secondary)' }}>{action}</span>
                <KeyCap>{keys}</KeyCap>
              </div>
            ))}
          </div>
        </Section>
        <Section title="AI features">
          {aiFeatures.map(([name, detail]) => (
            <div key={name} style={{ ...card, display: 'flex', gap: 10 }}>
              <Bot size={15} color={BRAND} style={{ flexShrink: 0, marginTop: 2 }} />
              <div>
                <div style={{ fontWeight: 600, color: 'var(--overlay-text)' }}>{name}</div>
                <div>{detail}</div>
              </div>
            </div>
          ))}
        </Section>
        <Section title="App modes">
          {appModes.map((mode) => (
            <div key={mode.name} style={card}>
              <ModeName {...mode} />
              <div>{mode.detail}</div>
            </div>
          ))}
        </Section>
        <Section title="Pro tips">
          <ul
            style={{
              paddingLeft: 18,
              fontSize: 12,
              lineHeight: 1.7,
              color: 'var(--overlay-text-secondary)',
            }}
          >
            {tips.map((tip) => (
              <li key={tip}>{tip}</li>
            ))}
          </ul>
        </Section>
        <p style={{ fontSize: 11.5, color: 'var(--overlay-text-muted)' }}>
          Press <KeyCap>Esc</KeyCap> to close
        </p>
      </div>
    </Dialog>
  );
}
