// The size filter: presets and a custom range in megabytes.

import { HardDrive, X } from 'lucide-react';
import { popoverInputStyle } from '../../components/popoverStyles';
import { bytesFromMegabytes, megabytesText, sizeLabel, sizePresets } from './filterRules';
import { FilterPopover, PanelSection, PresetButton } from './FilterPopover';
import { useDraftNumber } from './useDraftNumber';

interface Props {
  sizeMin: number | null;
  sizeMax: number | null;
  onChange: (sizeMin: number | null, sizeMax: number | null) => void;
}

function MegabyteInput(props: {
  which: 'Min' | 'Max';
  bytes: number | null;
  onChange: (bytes: number | null) => void;
}) {
  const [text, setText] = useDraftNumber(props.bytes, bytesFromMegabytes, megabytesText);
  return (
    <input
      type="number"
      aria-label={`${props.which} size in MB`}
      placeholder={props.which}
      min={0}
      step={0.1}
      value={text}
      onChange={(event) => {
        setText(event.target.value);
        props.onChange(bytesFromMegabytes(event.target.value));
      }}
      style={{ ...popoverInputStyle, flex: 1, minWidth: 0 }}
    />
  );
}

export function SizeFilter({ sizeMin, sizeMax, onChange }: Props) {
  const set = sizeMin !== null || sizeMax !== null;
  const input = (which: 'Min' | 'Max') => (
    <MegabyteInput
      which={which}
      bytes={which === 'Min' ? sizeMin : sizeMax}
      onChange={(bytes) => (which === 'Min' ? onChange(bytes, sizeMax) : onChange(sizeMin, bytes))}
    />
  );
  return (
    <FilterPopover
      icon={HardDrive}
      label={sizeLabel(sizeMin, sizeMax) ?? 'Size'}
      name="Size filter"
      active={set}
      accent="#22C55E"
      width={320}
      maxHeight={420}
    >
      {() => (
        <>
          <PanelSection title="Quick presets">
            {sizePresets.map((preset) => (
              <PresetButton
                key={preset.label}
                selected={preset.min === sizeMin && preset.max === sizeMax}
                onClick={() => onChange(preset.min, preset.max)}
              >
                {preset.label}
              </PresetButton>
            ))}
          </PanelSection>
          <PanelSection title="Custom range (MB)" divided>
            <div style={{ display: 'flex', alignItems: 'center', gap: 6 }}>
              {input('Min')}
              <span style={{ color: 'var(--overlay-text-faint)' }}>–</span>
              {input('Max')}
            </div>
          </PanelSection>
          {set && (
            <PanelSection divided>
              <PresetButton onClick={() => onChange(null, null)}>
                <span style={{ display: 'inline-flex', alignItems: 'center', gap: 6 }}>
                  <X size={12} />
                  Clear size filter
                </span>
              </PresetButton>
            </PanelSection>
          )}
        </>
      )}
    </FilterPopover>
  );
}
