// The floating list of slash commands above the chat's composer.

import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { createPortal } from 'react-dom';
import { Wand2 } from 'lucide-react';
import { popoverPanelStyle } from '../../../components/popoverStyles';
import { placeDropdown, type DropdownPlacement } from '../../../lib/dropdown';
import type { SlashCommand } from './slashCommands';
import { BRAND, tint } from '../../../lib/color';
import { surface } from '../../../lib/windowSurfaces';

export function SlashCommandMenu(props: {
  anchor: RefObject<HTMLElement | null>;
  commands: SlashCommand[];
  highlight: number;
  onHighlight: (index: number) => void;
  onPick: (command: SlashCommand) => void;
  onClose: () => void;
}) {
  const { anchor, onClose } = props;
  const panelRef = useRef<HTMLDivElement>(null);
  const [placement, setPlacement] = useState<DropdownPlacement | null>(null);
  useLayoutEffect(() => {
    const place = () => {
      const rect = anchor.current?.getBoundingClientRect();
      if (rect) setPlacement(placeDropdown(rect, 320, 360, 0.66));
    };
    place();
    window.addEventListener('resize', place);
    return () => window.removeEventListener('resize', place);
  }, [anchor]);
  useEffect(() => {
    const onPress = (event: MouseEvent) => {
      const target = event.target as Node;
      if (!panelRef.current?.contains(target) && !anchor.current?.contains(target)) onClose();
    };
    document.addEventListener('mousedown', onPress);
    return () => document.removeEventListener('mousedown', onPress);
  }, [anchor, onClose]);
  if (!placement) return null;
  return createPortal(
    <div
      {...surface}
      ref={panelRef}
      role="listbox"
      aria-label="Slash commands"
      style={{
        ...popoverPanelStyle,
        left: placement.left,
        top: placement.top,
        width: placement.width,
        maxHeight: placement.maxHeight,
        padding: 4,
      }}
    >
      <div
        style={{
          padding: '6px 8px',
          fontSize: 9.5,
          fontWeight: 700,
          textTransform: 'uppercase',
          color: 'var(--overlay-text-faint)',
        }}
      >
        Slash commands
      </div>
      {props.commands.map((command, index) => {
        const lit = index === props.highlight;
        const Icon = command.icon;
        return (
          <div
            key={command.id}
            role="option"
            aria-selected={lit}
            onMouseEnter={() => props.onHighlight(index)}
            onMouseDown={(event) => event.preventDefault()}
            onClick={() => props.onPick(command)}
            style={{
              display: 'flex',
              alignItems: 'center',
              gap: 8,
              padding: '6px 8px',
              borderRadius: 6,
              cursor: 'pointer',
              background: lit ? 'var(--overlay-bg-hover)' : undefined,
            }}
          >
            <span
              style={{
                display: 'inline-flex',
                padding: 5,
                borderRadius: 6,
                color: lit ? BRAND : 'var(--overlay-text-muted)',
                background: lit ? tint(BRAND, 0.14) : 'var(--overlay-bg-subtle)',
              }}
            >
              <Icon size={12} />
            </span>
            <span style={{ display: 'flex', flexDirection: 'column', minWidth: 0, flex: 1 }}>
              <span style={{ fontSize: 12, fontWeight: 500 }}>
                {command.label}{' '}
                <span
                  style={{
                    fontFamily: 'var(--font-mono)',
                    fontSize: 10.5,
                    color: 'var(--overlay-text-faint)',
                  }}
                >
                  {command.trigger}
                </span>
              </span>
              <span
                style={{
                  fontSize: 10.5,
                  color: 'var(--overlay-text-muted)',
                  overflow: 'hidden',
                  textOverflow: 'ellipsis',
                  whiteSpace: 'nowrap',
                }}
              >
                {command.description}
              </span>
            </span>
            {command.needsInput && (
              <Wand2 size={11} style={{ color: 'var(--overlay-text-faint)' }} />
            )}
          </div>
        );
      })}
    </div>,
    document.body,
  );
}
