// The active filters as removable chips, with "Clear all".

import type { CSSProperties } from 'react';
import { X } from 'lucide-react';
import type { SearchFilters } from '../../api/types';
import { filterChips } from './chips';

interface Props {
  filters: SearchFilters;
  setFilter: <K extends keyof SearchFilters>(key: K, value: SearchFilters[K]) => void;
  onClearAll: () => void;
  alwaysShow?: boolean;
}

const alpha = (color: string, hex: string) => `${color}${hex}`;

export function FilterChips({ filters, setFilter, onClearAll, alwaysShow = false }: Props) {
  const chips = filterChips(filters);
  if (chips.length === 0 && !alwaysShow) return null;
  return (
    <div
      style={{
        display: 'flex',
        flexWrap: 'wrap',
        alignItems: 'center',
        gap: 5,
        padding: '6px 20px 8px',
        borderBottom: '1px solid var(--overlay-border)',
      }}
    >
      {chips.map((chip) => (
        <button
          key={chip.key}
          type="button"
          title={`Remove ${chip.label}`}
          className="qs-filter-chip"
          onClick={() => {
            for (const [key, value] of Object.entries(chip.reset)) {
              setFilter(key as keyof SearchFilters, value as never);
            }
          }}
          style={
            {
              '--chip-bg': alpha(chip.color, '1A'),
              '--chip-bg-hover': alpha(chip.color, '28'),
              display: 'inline-flex',
              alignItems: 'center',
              gap: 6,
              padding: '3px 4px 3px 10px',
              borderRadius: 999,
              fontSize: 11,
              fontWeight: 500,
              cursor: 'pointer',
              color: chip.color,
              border: `1px solid ${alpha(chip.color, '33')}`,
            } as CSSProperties
          }
        >
          {chip.label}
          <span
            aria-hidden
            style={{
              display: 'inline-flex',
              alignItems: 'center',
              justifyContent: 'center',
              width: 16,
              height: 16,
              borderRadius: '50%',
              background: alpha(chip.color, '20'),
            }}
          >
            <X size={10} />
          </span>
        </button>
      ))}
      <button type="button" className="qs-clear-all" onClick={onClearAll}>
        Clear all
      </button>
    </div>
  );
}
