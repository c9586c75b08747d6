// The date filter: presets, a custom range of local days, and which date of
// a file the bounds apply to.

import { Calendar, X } from 'lucide-react';
import { popoverInputStyle } from '../../components/popoverStyles';
import {
  boundOfDay,
  dateLabel,
  datePresetRange,
  datePresets,
  localDate,
  type DateField,
  type DateRange,
} from './filterRules';
import { FilterPopover, PanelSection, PresetButton } from './FilterPopover';

interface Props extends DateRange {
  dateField: DateField;
  onChange: (dateFrom: string | null, dateTo: string | null, dateField: DateField) => void;
}

const FIELDS: readonly [DateField, string][] = [
  ['modified', 'Modified'],
  ['created', 'Created'],
  ['indexed', 'Indexed'],
];

export function DateFilter({ dateFrom, dateTo, dateField, onChange }: Props) {
  const label = dateLabel({ dateFrom, dateTo }, dateField, true);
  const set = dateFrom !== null || dateTo !== null;
  return (
    <FilterPopover
      icon={Calendar}
      label={label ?? 'Date'}
      name="Date filter"
      active={set}
      width={320}
      maxHeight={460}
    >
      {() => (
        <>
          <PanelSection title="Quick presets">
            <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 4 }}>
              {datePresets.map((preset) => (
                <PresetButton
                  key={preset}
                  onClick={() => {
                    const range = datePresetRange(preset);
                    onChange(range.dateFrom, range.dateTo, dateField);
                  }}
                >
                  {preset}
                </PresetButton>
              ))}
            </div>
          </PanelSection>
          <PanelSection title="Custom range" divided>
            <div style={{ display: 'flex', alignItems: 'center', gap: 6 }}>
              <input
                type="date"
                aria-label="From date"
                value={localDate(dateFrom)}
                onChange={(event) =>
                  onChange(boundOfDay(event.target.value, false), dateTo, dateField)
                }
                style={{ ...popoverInputStyle, flex: 1, colorScheme: 'dark' }}
              />
              <span style={{ color: 'var(--overlay-text-faint)' }}>→</span>
              <input
                type="date"
                aria-label="To date"
                value={localDate(dateTo)}
                onChange={(event) =>
                  onChange(dateFrom, boundOfDay(event.target.value, true), dateField)
                }
                style={{ ...popoverInputStyle, flex: 1, colorScheme: 'dark' }}
              />
            </div>
          </PanelSection>
          <PanelSection title="Which date" divided>
            <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr 1fr', gap: 4 }}>
              {FIELDS.map(([field, text]) => (
                <PresetButton
                  key={field}
                  selected={field === dateField}
                  onClick={() => onChange(dateFrom, dateTo, field)}
                  style={{ textAlign: 'center' }}
                >
                  {text}
                </PresetButton>
              ))}
            </div>
          </PanelSection>
          {set && (
            <PanelSection divided>
              <PresetButton onClick={() => onChange(null, null, dateField)}>
                <span style={{ display: 'inline-flex', alignItems: 'center', gap: 6 }}>
                  <X size={12} />
                  Clear date filter
                </span>
              </PresetButton>
            </PanelSection>
          )}
        </>
      )}
    </FilterPopover>
  );
}
