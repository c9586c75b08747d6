// The command list that a leading ">" turns the search field into: its
// highlight and keys, and the actions of its commands.

import { type KeyboardEvent } from 'react';
import { Eraser, FolderOpen, Search, Settings, Cpu, type LucideIcon } from 'lucide-react';
import * as core from '../../api/commands';
import { useCommand } from '../../api/useCommand';
import { appDataDir, windowHandle } from '../../bridge';
import { matchingCommands, type PaletteCommand, type PaletteCommandId } from './palette';
import { BRAND, tint } from '../../lib/color';
import { useKeyedState } from '../../lib/useKeyedState';
import { keysReleased } from './heldKeys';

const ICONS: Record<PaletteCommandId, LucideIcon> = {
  'open-settings': Settings,
  'open-search': Search,
  'clear-history': Eraser,
  'open-folder': FolderOpen,
  'model-status': Cpu,
};

export interface PaletteActions {
  clearQuery(): void;
  reloadHistory(): Promise<void>;
}

async function showMainWindowAndDismiss() {
  // The focus leaves the overlay: not while the key that chose this is down.
  await keysReleased();
  const main = windowHandle('main');
  await main.show();
  await main.setFocus();
  await core.dismissOverlay();
}

async function runPaletteCommand(id: PaletteCommandId, actions: PaletteActions) {
  switch (id) {
    case 'open-settings':
    case 'model-status':
      return showMainWindowAndDismiss();
    case 'open-search':
      return actions.clearQuery();
    case 'clear-history':
      await core.clearSearchHistory();
      await actions.reloadHistory();
      return actions.clearQuery();
    case 'open-folder':
      return core.openFolder(await appDataDir());
  }
}

/**
 * The matching commands, the highlighted one, the field's ↑/↓/Enter, and
 * running a command (its failures show nothing).
 */
export function useCommandPalette(query: string, actions: PaletteActions) {
  const matches = matchingCommands(query);
  const [highlight, setHighlight] = useKeyedState(matches.length, 0);
  const { run: runCommand } = useCommand(runPaletteCommand, {
    log: 'Palette command failed:',
    level: 'warn',
  });
  const run = (command: PaletteCommand) => void runCommand(command.id, actions);

  const onKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp' && event.key !== 'Enter') return;
    event.preventDefault();
    event.stopPropagation();
    if (event.key === 'Enter') {
      const command = matches[highlight];
      if (command) run(command);
      return;
    }
    const step = event.key === 'ArrowDown' ? 1 : -1;
    setHighlight((current) => Math.max(0, Math.min(matches.length - 1, current + step)));
  };

  return { matches, highlight, setHighlight, onKey, run };
}

export function CommandPalette(props: {
  matches: PaletteCommand[];
  highlight: number;
  onHighlight: (index: number) => void;
  onRun: (command: PaletteCommand) => void;
}) {
  return (
    <div style={{ padding: '8px 8px 10px' }}>
      <div
        style={{
          padding: '4px 12px 6px',
          fontSize: 10,
          fontWeight: 600,
          letterSpacing: '0.06em',
          textTransform: 'uppercase',
          color: 'var(--overlay-text-faint)',
        }}
      >
        Commands
      </div>
      {props.matches.length === 0 && (
        <div style={{ padding: '10px 12px', fontSize: 12.5, color: 'var(--overlay-text-muted)' }}>
          No matching commands
        </div>
      )}
      <div role="listbox" aria-label="Commands">
        {props.matches.map((command, index) => {
          const Icon = ICONS[command.id];
          const lit = index === props.highlight;
          return (
            <div
              key={command.id}
              role="option"
              aria-selected={lit}
              onMouseEnter={() => props.onHighlight(index)}
              onClick={() => props.onRun(command)}
              style={{
                display: 'flex',
                alignItems: 'center',
                gap: 12,
                padding: '8px 12px',
                borderRadius: 6,
                cursor: 'pointer',
                background: lit ? tint(BRAND, 0.1) : 'transparent',
                boxShadow: lit ? `inset 2px 0 0 ${BRAND}` : undefined,
              }}
            >
              <Icon size={15} style={{ color: lit ? BRAND : 'var(--overlay-text-muted)' }} />
              <span style={{ fontSize: 13, fontWeight: 500, color: 'var(--overlay-text)' }}>
                {command.label}
              </span>
              <span style={{ fontSize: 11.5, color: 'var(--overlay-text-muted)' }}>
                {command.description}
              </span>
            </div>
          );
        })}
      </div>
    </div>
  );
}
