// The metadata filter: camera and GPS of images, artist, album and year of
// audio, author, page count and OCR of documents, with suggestions of the
// values the index holds.

import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Camera, FileText, Music, Tag, X, type LucideIcon } from 'lucide-react';
import { distinctValuesOf } from '../../api/fetchers';
import { useCommand } from '../../api/useCommand';
import { popoverInputStyle } from '../../components/popoverStyles';
import {
  emptyMetadata,
  metadataActive,
  wholeNumber,
  type MetadataField,
  type MetadataValues,
} from './filterRules';
import { FilterPopover, PanelSection, PresetButton } from './FilterPopover';
import { useDraftNumber } from './useDraftNumber';
import { BRAND } from '../../lib/color';

type Tab = 'image' | 'audio' | 'document';
type SuggestedField = 'camera' | 'artist' | 'album' | 'author';

const TABS: readonly [Tab, LucideIcon, SuggestedField[]][] = [
  ['image', Camera, ['camera']],
  ['audio', Music, ['artist', 'album']],
  ['document', FileText, ['author']],
];

const SUGGESTIONS_SHOWN = 8;
const SUGGESTIONS_CLOSE_MS = 150;

function FieldLabel({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 4, padding: '4px 0' }}>
      <span
        style={{
          fontSize: 10,
          textTransform: 'uppercase',
          color: 'var(--overlay-text-faint)',
        }}
      >
        {label}
      </span>
      {children}
    </div>
  );
}

export function SuggestInput(props: {
  label: string;
  value: string | null;
  placeholder: string;
  suggestions: string[];
  onChange: (value: string | null) => void;
}) {
  const [open, setOpen] = useState(false);
  const closeTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(closeTimer.current), []);
  const text = props.value ?? '';
  const needle = text.toLowerCase();
  const shown = props.suggestions
    .filter((suggestion) => suggestion.toLowerCase().includes(needle))
    .slice(0, SUGGESTIONS_SHOWN);
  return (
    <div style={{ position: 'relative' }}>
      <input
        aria-label={props.label}
        value={text}
        placeholder={props.placeholder}
        onFocus={() => {
          clearTimeout(closeTimer.current);
          setOpen(true);
        }}
        onBlur={() => {
          closeTimer.current = setTimeout(() => setOpen(false), SUGGESTIONS_CLOSE_MS);
        }}
        onChange={(event) => props.onChange(event.target.value || null)}
        style={{ ...popoverInputStyle, width: '100%' }}
      />
      {open && shown.length > 0 && (
        <div
          role="listbox"
          aria-label={`${props.label} suggestions`}
          style={{
            position: 'absolute',
            left: 0,
            right: 0,
            top: '100%',
            marginTop: 2,
            zIndex: 1,
            maxHeight: 180,
            overflowY: 'auto',
            padding: 4,
            borderRadius: 6,
            background: 'var(--overlay-bg)',
            border: '1px solid var(--overlay-border)',
            boxShadow: '0 8px 30px rgba(0,0,0,0.3)',
          }}
        >
          {shown.map((suggestion) => (
            <div
              key={suggestion}
              role="option"
              aria-selected={suggestion === text}
              className="qs-popover-option"
              onMouseDown={(event) => {
                event.preventDefault();
                props.onChange(suggestion);
                setOpen(false);
              }}
              style={{ padding: '5px 8px', borderRadius: 4, fontSize: 11, cursor: 'pointer' }}
            >
              {suggestion}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

export function TriStateButtons(props: {
  value: 'yes' | 'no' | null;
  onChange: (value: 'yes' | 'no' | null) => void;
}) {
  const choices: readonly ['yes' | 'no' | null, string][] = [
    [null, 'Any'],
    ['yes', 'Yes'],
    ['no', 'No'],
  ];
  return (
    <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr 1fr', gap: 4 }}>
      {choices.map(([value, text]) => (
        <PresetButton
          key={text}
          selected={props.value === value}
          onClick={() => props.onChange(value)}
          style={{ textAlign: 'center' }}
        >
          {text}
        </PresetButton>
      ))}
    </div>
  );
}

const wholeNumberText = (value: number | null) => (value === null ? '' : String(value));

function WholeNumberInput(props: {
  label: string;
  value: number | null;
  placeholder: string;
  onChange: (value: number | null) => void;
}) {
  const [text, setText] = useDraftNumber(props.value, wholeNumber, wholeNumberText);
  return (
    <input
      type="text"
      inputMode="numeric"
      aria-label={props.label}
      placeholder={props.placeholder}
      value={text}
      onChange={(event) => {
        setText(event.target.value);
        props.onChange(wholeNumber(event.target.value));
      }}
      style={{ ...popoverInputStyle, flex: 1, minWidth: 0 }}
    />
  );
}

export function NumberRangeInput(props: {
  label: string;
  from: number | null;
  to: number | null;
  placeholders: [string, string];
  onChange: (from: number | null, to: number | null) => void;
}) {
  return (
    <div style={{ display: 'flex', alignItems: 'center', gap: 6 }}>
      <WholeNumberInput
        label={`${props.label} from`}
        value={props.from}
        placeholder={props.placeholders[0]}
        onChange={(from) => props.onChange(from, props.to)}
      />
      <span style={{ color: 'var(--overlay-text-faint)' }}>–</span>
      <WholeNumberInput
        label={`${props.label} to`}
        value={props.to}
        placeholder={props.placeholders[1]}
        onChange={(to) => props.onChange(props.from, to)}
      />
    </div>
  );
}

interface Props {
  values: MetadataValues;
  onChange: (values: MetadataValues) => void;
}

export function MetadataFilter({ values, onChange }: Props) {
  const [tab, setTab] = useState<Tab>('image');
  const [open, setOpen] = useState(false);
  const [suggestions, setSuggestions] = useState<Partial<Record<SuggestedField, string[]>>>({});
  const active = metadataActive(values);

  // Suggestions of the shown tab, fetched once each; a failure is tried on the next opening.
  const missing = TABS.find(([name]) => name === tab)![2].filter((field) => !suggestions[field]);
  useCommand(distinctValuesOf<SuggestedField>, {
    send: open && missing.length > 0 ? [missing] : null,
    onAnswer: (found) => setSuggestions((known) => ({ ...known, ...found })),
  });

  const edit = <Field extends MetadataField>(field: Field, value: MetadataValues[Field]) =>
    onChange({ ...values, [field]: value });
  const suggest = (field: SuggestedField, label: string, placeholder: string) => (
    <FieldLabel label={label}>
      <SuggestInput
        label={label}
        value={values[field]}
        placeholder={placeholder}
        suggestions={suggestions[field] ?? []}
        onChange={(value) => edit(field, value)}
      />
    </FieldLabel>
  );

  return (
    <FilterPopover
      icon={Tag}
      label={active ? 'Metadata · active' : 'Metadata'}
      name="Metadata filter"
      active={active}
      accent="#A78BFA"
      width={360}
      maxHeight={480}
      onClose={() => setOpen(false)}
    >
      {() => (
        <MetadataPanelBody onShown={() => setOpen(true)}>
          <div
            role="tablist"
            style={{ display: 'flex', borderBottom: '1px solid var(--overlay-border)' }}
          >
            {TABS.map(([name, Icon]) => (
              <button
                key={name}
                type="button"
                role="tab"
                aria-selected={tab === name}
                onClick={() => setTab(name)}
                style={{
                  flex: 1,
                  display: 'inline-flex',
                  alignItems: 'center',
                  justifyContent: 'center',
                  gap: 6,
                  padding: '9px 0',
                  fontSize: 11.5,
                  fontWeight: 500,
                  cursor: 'pointer',
                  color: tab === name ? BRAND : 'var(--overlay-text-secondary)',
                  borderBottom: `2px solid ${tab === name ? BRAND : 'transparent'}`,
                }}
              >
                <Icon size={12} />
                {name[0].toUpperCase() + name.slice(1)}
              </button>
            ))}
          </div>
          <PanelSection>
            {tab === 'image' && (
              <>
                {suggest('camera', 'Camera', 'e.g. Canon EOS R5')}
                <FieldLabel label="GPS location">
                  <TriStateButtons
                    value={values.hasGps}
                    onChange={(value) => edit('hasGps', value)}
                  />
                </FieldLabel>
              </>
            )}
            {tab === 'audio' && (
              <>
                {suggest('artist', 'Artist', 'e.g. Miles Davis')}
                {suggest('album', 'Album', 'e.g. Kind of Blue')}
                <FieldLabel label="Year range">
                  <NumberRangeInput
                    label="Year"
                    from={values.yearFrom}
                    to={values.yearTo}
                    placeholders={['1900', String(new Date().getFullYear())]}
                    onChange={(yearFrom, yearTo) => onChange({ ...values, yearFrom, yearTo })}
                  />
                </FieldLabel>
              </>
            )}
            {tab === 'document' && (
              <>
                {suggest('author', 'Author', 'e.g. Jane Austen')}
                <FieldLabel label="Page count">
                  <NumberRangeInput
                    label="Pages"
                    from={values.pageCountMin}
                    to={values.pageCountMax}
                    placeholders={['Min', 'Max']}
                    onChange={(pageCountMin, pageCountMax) =>
                      onChange({ ...values, pageCountMin, pageCountMax })
                    }
                  />
                </FieldLabel>
                <FieldLabel label="Has OCR text">
                  <TriStateButtons
                    value={values.hasOcr}
                    onChange={(value) => edit('hasOcr', value)}
                  />
                </FieldLabel>
              </>
            )}
          </PanelSection>
          {active && (
            <PanelSection divided>
              <PresetButton onClick={() => onChange(emptyMetadata())}>
                <span style={{ display: 'inline-flex', alignItems: 'center', gap: 6 }}>
                  <X size={12} />
                  Clear all metadata filters
                </span>
              </PresetButton>
            </PanelSection>
          )}
        </MetadataPanelBody>
      )}
    </FilterPopover>
  );
}

/** Tells the filter when its panel comes on screen, so suggestions load only then. */
function MetadataPanelBody({ onShown, children }: { onShown: () => void; children: ReactNode }) {
  const shown = useRef(onShown);
  useEffect(() => shown.current(), []);
  return <>{children}</>;
}
