// The picker of the overlay's folder and file-type filters and the
// Duplicates view: a small trigger button and a floating panel of options,
// single or multiple choice, with optional search, "Select All" and custom
// entries. Only one dropdown or popover of a page is open at a time.

import { Fragment, useState, type CSSProperties, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { Check, ChevronDown } from 'lucide-react';
import { BRAND, tint } from '../lib/color';
import { formatCount } from '../lib/format';
import {
  popoverDividerStyle,
  popoverInputStyle,
  popoverOptionStyle,
  popoverPanelStyle,
  popoverSectionTitleStyle,
} from './popoverStyles';
import { usePopover } from './usePopover';
import { surface } from '../lib/windowSurfaces';

export interface DropdownOption {
  value: string;
  label: string;
  section?: string;
  icon?: ReactNode;
  description?: string;
  suggested?: boolean;
  count?: number;
}

interface CommonProps {
  label: string;
  options: DropdownOption[];
  searchable?: boolean;
  allowCustom?: boolean;
  customPlaceholder?: string;
  width?: number;
  triggerLabel?: string;
  triggerIcon?: ReactNode;
  maxBottomFraction?: number;
}

interface SingleProps extends CommonProps {
  multi?: false;
  selected: string | null;
  onChange: (value: string) => void;
  selectAll?: never;
}

interface MultiProps extends CommonProps {
  multi: true;
  selected: string[];
  onChange: (values: string[]) => void;
  selectAll?: boolean;
}

export type DropdownProps = SingleProps | MultiProps;

const WANTED_HEIGHT = 380;

function triggerText(props: DropdownProps): string {
  if (props.triggerLabel) return props.triggerLabel;
  if (props.multi) {
    return props.selected.length > 0 ? `${props.label} · ${props.selected.length}` : props.label;
  }
  return props.options.find((option) => option.value === props.selected)?.label ?? props.label;
}

function triggerStyle(active: boolean): CSSProperties {
  return {
    display: 'inline-flex',
    alignItems: 'center',
    gap: 6,
    padding: '5px 10px',
    borderRadius: 6,
    fontSize: 11.5,
    fontWeight: 500,
    cursor: 'pointer',
    whiteSpace: 'nowrap',
    color: active ? BRAND : 'var(--text-secondary)',
    background: active ? tint(BRAND, 0.12) : 'var(--bg-secondary)',
    border: `1px solid ${active ? tint(BRAND, 0.35) : 'var(--border-subtle)'}`,
  };
}

function TickBox({ ticked }: { ticked: boolean }) {
  return (
    <span
      aria-hidden
      style={{
        display: 'inline-flex',
        alignItems: 'center',
        justifyContent: 'center',
        width: 14,
        height: 14,
        flexShrink: 0,
        borderRadius: 4,
        border: `1px solid ${ticked ? BRAND : 'var(--overlay-border)'}`,
        background: ticked ? BRAND : 'transparent',
        color: '#fff',
      }}
    >
      {ticked && <Check size={10} strokeWidth={3} />}
    </span>
  );
}

function OptionRow(props: {
  option: DropdownOption;
  multi: boolean;
  selected: boolean;
  onPick: () => void;
}) {
  const { option, multi, selected, onPick } = props;
  return (
    <button
      type="button"
      role="option"
      aria-selected={selected}
      className="qs-popover-option"
      style={popoverOptionStyle(!multi && selected)}
      onClick={onPick}
    >
      {multi ? (
        <TickBox ticked={selected} />
      ) : (
        <Check size={12} style={{ opacity: selected ? 1 : 0 }} />
      )}
      {option.icon}
      <span style={{ display: 'flex', flexDirection: 'column', minWidth: 0, flex: 1 }}>
        <span style={{ display: 'flex', alignItems: 'center', gap: 6 }}>
          <span style={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
            {option.label}
          </span>
          {option.suggested && (
            <span
              style={{
                fontSize: 9,
                fontWeight: 700,
                padding: '1px 5px',
                borderRadius: 4,
                color: BRAND,
                background: tint(BRAND, 0.18),
              }}
            >
              SUGGESTED
            </span>
          )}
        </span>
        {option.description && (
          <span style={{ fontSize: 10.5, color: 'var(--overlay-text-secondary)' }}>
            {option.description}
          </span>
        )}
      </span>
      {option.count !== undefined && (
        <span style={{ fontSize: 10.5, color: 'var(--overlay-text-faint)' }}>
          {formatCount(option.count)}
        </span>
      )}
    </button>
  );
}

export function Dropdown(props: DropdownProps) {
  const {
    options,
    searchable = false,
    allowCustom = false,
    customPlaceholder = 'Add custom…',
    width = 200,
    maxBottomFraction = 1,
  } = props;
  const [searchText, setSearchText] = useState('');
  const [customText, setCustomText] = useState('');
  const { open, toggle, close, triggerRef, panelRef, panelPosition } = usePopover({
    width,
    maxHeight: WANTED_HEIGHT,
    bottomFraction: maxBottomFraction,
    onClose: () => {
      setSearchText('');
      setCustomText('');
    },
  });

  const selectedValues = props.multi ? props.selected : props.selected ? [props.selected] : [];
  const active = selectedValues.length > 0;

  const pick = (value: string) => {
    if (props.multi) {
      const values = props.selected;
      props.onChange(
        values.includes(value) ? values.filter((item) => item !== value) : [...values, value],
      );
    } else {
      props.onChange(value);
      close();
    }
  };

  const addCustom = () => {
    const text = customText.trim();
    if (!text) return;
    if (props.multi) {
      if (!props.selected.includes(text)) props.onChange([...props.selected, text]);
    } else {
      props.onChange(text);
    }
    setCustomText('');
  };

  const needle = searchText.trim().toLowerCase();
  const shown =
    searchable && needle
      ? options.filter((option) => option.label.toLowerCase().includes(needle))
      : options;
  const allSelected =
    options.length > 0 && options.every((option) => selectedValues.includes(option.value));

  const panel = open && (
    <div
      {...surface}
      ref={panelRef}
      role="listbox"
      aria-multiselectable={props.multi || undefined}
      aria-label={props.label}
      style={{
        ...popoverPanelStyle,
        ...panelPosition,
        padding: 4,
      }}
    >
      {searchable && (
        <input
          autoFocus
          placeholder="Search…"
          value={searchText}
          onChange={(event) => setSearchText(event.target.value)}
          style={{ ...popoverInputStyle, width: '100%', marginBottom: 4 }}
        />
      )}
      {props.multi && props.selectAll && (
        <button
          type="button"
          className="qs-popover-option"
          style={popoverOptionStyle(false)}
          onClick={() => props.onChange(allSelected ? [] : options.map((option) => option.value))}
        >
          <TickBox ticked={allSelected} />
          Select All
        </button>
      )}
      {shown.map((option, index) => {
        const section = option.section;
        const newSection = section !== undefined && section !== shown[index - 1]?.section;
        return (
          <Fragment key={option.value}>
            {newSection && <div style={popoverSectionTitleStyle}>{section}</div>}
            <OptionRow
              option={option}
              multi={props.multi === true}
              selected={selectedValues.includes(option.value)}
              onPick={() => pick(option.value)}
            />
          </Fragment>
        );
      })}
      {shown.length === 0 && !allowCustom && (
        <div style={{ padding: '8px 10px', fontSize: 11.5, color: 'var(--overlay-text-faint)' }}>
          No matches
        </div>
      )}
      {allowCustom && (
        <div style={{ ...popoverDividerStyle, display: 'flex', gap: 6, padding: '6px 4px 2px' }}>
          <input
            placeholder={customPlaceholder}
            value={customText}
            onChange={(event) => setCustomText(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter') addCustom();
            }}
            style={{ ...popoverInputStyle, flex: 1, minWidth: 0 }}
          />
          <button
            type="button"
            disabled={!customText.trim()}
            onClick={addCustom}
            style={{
              ...popoverInputStyle,
              cursor: customText.trim() ? 'pointer' : 'default',
              opacity: customText.trim() ? 1 : 0.5,
            }}
          >
            Add
          </button>
        </div>
      )}
    </div>
  );

  return (
    <>
      <button
        ref={triggerRef}
        type="button"
        aria-haspopup="listbox"
        aria-expanded={open}
        style={triggerStyle(active)}
        onClick={toggle}
      >
        {props.triggerIcon}
        {triggerText(props)}
        <ChevronDown
          size={12}
          style={{
            transform: open ? 'rotate(180deg)' : undefined,
            transition: 'transform 0.12s',
          }}
        />
      </button>
      {panel && createPortal(panel, document.body)}
    </>
  );
}
