// The exclusion filter: one pattern per line, applied when the panel closes.

import { FunnelX } from 'lucide-react';
import { popoverInputStyle } from '../../components/popoverStyles';
import { excludePatternsFromText } from './filterRules';
import { FilterPopover, PanelSection } from './FilterPopover';
import { BRAND } from '../../lib/color';
import { useKeyedState } from '../../lib/useKeyedState';

interface Props {
  patterns: string[];
  onChange: (patterns: string[]) => void;
}

const codeStyle = { fontFamily: 'var(--font-mono)', fontSize: 10.5 } as const;

export function ExcludeFilter({ patterns, onChange }: Props) {
  // Chips and saved views change the list from outside: show it.
  const shown = patterns.join('\n');
  const [text, setText] = useKeyedState(shown, shown);

  const apply = () => {
    const next = excludePatternsFromText(text);
    if (next.join('\n') !== patterns.join('\n')) onChange(next);
  };

  return (
    <FilterPopover
      icon={FunnelX}
      label={patterns.length > 0 ? `Exclude · ${patterns.length}` : 'Exclude'}
      name="Exclude filter"
      active={patterns.length > 0}
      accent="#EF4444"
      width={340}
      maxHeight={320}
      onClose={apply}
    >
      {(close) => (
        <PanelSection title="Exclude patterns">
          <p style={{ fontSize: 11, lineHeight: 1.5, color: 'var(--overlay-text-muted)' }}>
            One per line. Files matching any pattern in path or filename are hidden. Examples:{' '}
            <code style={codeStyle}>node_modules</code>, <code style={codeStyle}>.tmp</code>,{' '}
            <code style={codeStyle}>backup</code>
          </p>
          <textarea
            aria-label="Exclude patterns"
            rows={5}
            value={text}
            placeholder={'node_modules\n.tmp\nbackup_*'}
            onChange={(event) => setText(event.target.value)}
            style={{ ...popoverInputStyle, fontFamily: 'var(--font-mono)', resize: 'vertical' }}
          />
          <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 6 }}>
            <button
              type="button"
              onClick={() => {
                setText('');
                onChange([]);
              }}
              style={{ ...popoverInputStyle, cursor: 'pointer' }}
            >
              Clear
            </button>
            <button
              type="button"
              onClick={close}
              style={{
                ...popoverInputStyle,
                cursor: 'pointer',
                color: '#fff',
                background: BRAND,
                border: `1px solid ${BRAND}`,
              }}
            >
              Apply
            </button>
          </div>
        </PanelSection>
      )}
    </FilterPopover>
  );
}
