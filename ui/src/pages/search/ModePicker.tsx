// The mode picker: the current search mode as a coloured button, and a menu
// of the four modes.

import { createPortal } from 'react-dom';
import type { SearchMode } from '../../api/types';
import { HoverTip } from '../../components/HoverTip';
import { KeyCap } from '../../components/KeyCap';
import { popoverPanelStyle } from '../../components/popoverStyles';
import { usePopover } from '../../components/usePopover';
import { Chevron } from './FilterPopover';
import { modeInfo, searchModes } from './modes';
import { tint } from '../../lib/color';
import { surface } from '../../lib/windowSurfaces';

interface Props {
  mode: string;
  onChange: (mode: SearchMode) => void;
}

export function ModePicker({ mode, onChange }: Props) {
  const current = modeInfo(mode);
  const Icon = current.icon;
  const { close, open, panelPosition, panelRef, toggle, triggerRef } = usePopover({
    width: 360,
    maxHeight: 480,
    bottomFraction: 0.66,
  });
  return (
    <>
      <HoverTip
        tip={
          <div style={{ display: 'flex', flexDirection: 'column', gap: 4 }}>
            <strong style={{ color: current.color }}>{current.label}</strong>
            <span>{current.description}</span>
            <em style={{ color: 'var(--overlay-text-faint)' }}>{current.example}</em>
            <span>
              Press <KeyCap>?</KeyCap> for help
            </span>
          </div>
        }
      >
        <button
          ref={triggerRef}
          type="button"
          aria-haspopup="listbox"
          aria-expanded={open}
          aria-label={`Search mode: ${current.label}`}
          onClick={toggle}
          style={{
            display: 'inline-flex',
            alignItems: 'center',
            gap: 7,
            padding: '4px 10px',
            borderRadius: 8,
            cursor: 'pointer',
            color: current.color,
            background: current.tint,
            border: `1px solid ${tint(current.color, 0.251)}`,
          }}
        >
          <Icon size={13} />
          <span style={{ display: 'flex', flexDirection: 'column', alignItems: 'flex-start' }}>
            <span style={{ fontSize: 12, fontWeight: 700, lineHeight: 1.2 }}>{current.label}</span>
            <span style={{ fontSize: 9.5, opacity: 0.75, lineHeight: 1.2 }}>
              {current.subtitle}
            </span>
          </span>
          <Chevron open={open} />
        </button>
      </HoverTip>
      {open &&
        createPortal(
          <div
            {...surface}
            ref={panelRef}
            role="listbox"
            aria-label="Search modes"
            className="animate-in"
            style={{ ...popoverPanelStyle, ...panelPosition, padding: 6 }}
          >
            {searchModes.map((row) => {
              const RowIcon = row.icon;
              const selected = row.value === current.value;
              return (
                <div
                  key={row.value}
                  role="option"
                  aria-selected={selected}
                  className={selected ? undefined : 'qs-popover-option'}
                  onClick={() => {
                    onChange(row.value);
                    close();
                  }}
                  style={{
                    display: 'flex',
                    gap: 10,
                    padding: '9px 10px',
                    marginBottom: 2,
                    borderRadius: 8,
                    cursor: 'pointer',
                    background: selected ? `${tint(row.color, 0.082)}` : undefined,
                    border: `1px solid ${selected ? `${tint(row.color, 0.251)}` : 'transparent'}`,
                  }}
                >
                  <RowIcon size={16} color={row.color} style={{ flexShrink: 0, marginTop: 2 }} />
                  <div style={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
                    <div style={{ display: 'flex', alignItems: 'baseline', gap: 6 }}>
                      <span
                        style={{
                          fontSize: 13,
                          fontWeight: 600,
                          color: selected ? row.color : 'var(--overlay-text)',
                        }}
                      >
                        {row.label}
                      </span>
                      <span style={{ fontSize: 10.5, color: 'var(--overlay-text-faint)' }}>
                        {row.subtitle}
                      </span>
                    </div>
                    <span style={{ fontSize: 11, color: 'var(--overlay-text-secondary)' }}>
                      {row.description}
                    </span>
                    <span style={{ fontSize: 11, fontStyle: 'italic', color: row.color }}>
                      {row.example}
                    </span>
                  </div>
                </div>
              );
            })}
          </div>,
          document.body,
        )}
    </>
  );
}
