// The sort picker: the client-side order of the rows and its direction.

import { createPortal } from 'react-dom';
import { ArrowDown, ArrowUp, ArrowUpDown, Check } from 'lucide-react';
import { HoverTip } from '../../components/HoverTip';
import { popoverOptionStyle, popoverPanelStyle } from '../../components/popoverStyles';
import { usePopover } from '../../components/usePopover';
import { Chevron, filterButtonStyle } from './FilterPopover';
import type { SortDirection, SortKey } from './results';
import { BRAND } from '../../lib/color';
import { surface } from '../../lib/windowSurfaces';

export interface SortOption {
  value: SortKey;
  label: string;
  description: string;
  defaultDirection: SortDirection;
  directed: boolean;
}

export const sortOptions: readonly SortOption[] = [
  {
    value: 'relevance',
    label: 'Relevance',
    description: 'Best match first',
    defaultDirection: 'desc',
    directed: false,
  },
  {
    value: 'date',
    label: 'Date Modified',
    description: 'Newest → oldest',
    defaultDirection: 'desc',
    directed: true,
  },
  {
    value: 'size',
    label: 'File Size',
    description: 'Largest → smallest',
    defaultDirection: 'desc',
    directed: true,
  },
  {
    value: 'name',
    label: 'Filename',
    description: 'A → Z',
    defaultDirection: 'asc',
    directed: true,
  },
  {
    value: 'indexed',
    label: 'Recently Indexed',
    description: 'Most recent first',
    defaultDirection: 'desc',
    directed: true,
  },
];

const flip = (direction: SortDirection): SortDirection => (direction === 'asc' ? 'desc' : 'asc');
const DirectionIcon = ({ direction }: { direction: SortDirection }) =>
  direction === 'asc' ? <ArrowUp size={11} /> : <ArrowDown size={11} />;

/** A click on an option row: flips the current directed option, else selects with its default. */
export function sortAfterRowClick(
  option: SortOption,
  key: SortKey,
  direction: SortDirection,
): [SortKey, SortDirection] {
  if (option.value === key && option.directed) return [key, flip(direction)];
  return [option.value, option.defaultDirection];
}

interface Props {
  sortKey: SortKey;
  direction: SortDirection;
  onChange: (key: SortKey, direction: SortDirection) => void;
}

export function SortPicker({ sortKey, direction, onChange }: Props) {
  const { open, panelPosition, panelRef, toggle, triggerRef } = usePopover({
    width: 280,
    maxHeight: 320,
    bottomFraction: 0.66,
  });
  const current = sortOptions.find((option) => option.value === sortKey);
  return (
    <>
      <HoverTip tip="Sort results. Click an already-selected option to flip ascending / descending.">
        <button
          ref={triggerRef}
          type="button"
          aria-haspopup="listbox"
          aria-expanded={open}
          onClick={toggle}
          style={filterButtonStyle(sortKey !== 'relevance')}
        >
          <ArrowUpDown size={11} />
          {current?.label ?? 'Relevance'}
          {current?.directed && <DirectionIcon direction={direction} />}
          <Chevron open={open} />
        </button>
      </HoverTip>
      {open &&
        createPortal(
          <div
            {...surface}
            ref={panelRef}
            role="listbox"
            aria-label="Sort results"
            className="animate-in"
            style={{ ...popoverPanelStyle, ...panelPosition, padding: 6 }}
          >
            {sortOptions.map((option) => {
              const selected = option.value === sortKey;
              const shownDirection = selected ? direction : option.defaultDirection;
              return (
                <div
                  key={option.value}
                  role="option"
                  aria-selected={selected}
                  className={selected ? undefined : 'qs-popover-option'}
                  onClick={() => onChange(...sortAfterRowClick(option, sortKey, direction))}
                  style={{ ...popoverOptionStyle(selected), marginBottom: 2 }}
                >
                  <Check size={12} style={{ opacity: selected ? 1 : 0, flexShrink: 0 }} />
                  <span style={{ display: 'flex', flexDirection: 'column', flex: 1 }}>
                    <span style={{ fontWeight: 600, color: selected ? BRAND : undefined }}>
                      {option.label}
                    </span>
                    <span style={{ fontSize: 10.5, color: 'var(--overlay-text-faint)' }}>
                      {option.description}
                    </span>
                  </span>
                  {option.directed && (
                    <button
                      type="button"
                      title={
                        selected
                          ? `Toggle direction (currently ${direction === 'asc' ? 'ascending' : 'descending'})`
                          : 'Click to select with this direction'
                      }
                      onClick={(event) => {
                        event.stopPropagation();
                        onChange(option.value, selected ? flip(direction) : shownDirection);
                      }}
                      style={{
                        display: 'inline-flex',
                        alignItems: 'center',
                        justifyContent: 'center',
                        width: 24,
                        height: 24,
                        borderRadius: 6,
                        cursor: 'pointer',
                        color: 'inherit',
                        border: '1px solid var(--overlay-border)',
                      }}
                    >
                      <DirectionIcon direction={shownDirection} />
                    </button>
                  )}
                </div>
              );
            })}
            <div
              style={{
                padding: '6px 10px 2px',
                fontSize: 10.5,
                color: 'var(--overlay-text-faint)',
              }}
            >
              Tip: click an already-selected option to flip its direction.
            </div>
          </div>,
          document.body,
        )}
    </>
  );
}
