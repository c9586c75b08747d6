// The shared look of floating panels: `Dropdown` and the overlay's own
// popovers draw their panel, headings, rows, tiles, chips and fields with
// these presets so that they read as one family.

import type { CSSProperties } from 'react';
import { BRAND, tint } from '../lib/color';

const TRANSITION = 'background 0.12s, color 0.12s, border-color 0.12s';

export const popoverPanelStyle: CSSProperties = {
  position: 'fixed',
  zIndex: 9999,
  overflowY: 'auto',
  borderRadius: 10,
  background: 'var(--overlay-bg)',
  backdropFilter: 'blur(20px)',
  WebkitBackdropFilter: 'blur(20px)',
  boxShadow: '0 8px 30px rgba(0,0,0,0.3), 0 0 0 1px var(--overlay-border)',
};

export const popoverSectionTitleStyle: CSSProperties = {
  padding: '10px 12px 6px',
  fontSize: 10,
  textTransform: 'uppercase',
  fontWeight: 600,
  letterSpacing: '0.04em',
  color: 'var(--overlay-text-faint)',
};

export const popoverDividerStyle: CSSProperties = {
  borderTop: '1px solid var(--overlay-border)',
};

/**
 * One row of a list. An inactive row leaves its background to the class
 * `qs-popover-option`, whose hover colour an inline style would override.
 */
export function popoverOptionStyle(active: boolean, fullWidth = true): CSSProperties {
  return {
    display: 'flex',
    alignItems: 'center',
    gap: 8,
    width: fullWidth ? '100%' : undefined,
    padding: '7px 10px',
    borderRadius: 6,
    fontSize: 11.5,
    fontWeight: 500,
    textAlign: 'left',
    border: 'none',
    cursor: 'pointer',
    color: active ? BRAND : 'var(--overlay-text)',
    background: active ? tint(BRAND, 0.12) : undefined,
    transition: TRANSITION,
  };
}

export function popoverTileStyle(active: boolean): CSSProperties {
  return {
    padding: '7px 10px',
    borderRadius: 6,
    fontSize: 11,
    cursor: 'pointer',
    color: active ? BRAND : 'var(--overlay-text)',
    background: active ? tint(BRAND, 0.12) : 'var(--overlay-bg-subtle)',
    border: `1px solid ${active ? tint(BRAND, 0.35) : 'var(--overlay-border)'}`,
    transition: TRANSITION,
  };
}

export function popoverChipStyle(active: boolean, color = BRAND): CSSProperties {
  return {
    display: 'inline-flex',
    alignItems: 'center',
    padding: '5px 10px',
    borderRadius: 6,
    fontSize: 11,
    whiteSpace: 'nowrap',
    cursor: 'pointer',
    color: active ? color : 'var(--overlay-text-secondary)',
    background: active ? tint(color, 0.12) : 'transparent',
    border: `1px solid ${active ? tint(color, 0.3) : 'transparent'}`,
    transition: TRANSITION,
  };
}

export const popoverInputStyle: CSSProperties = {
  padding: '6px 8px',
  borderRadius: 6,
  fontSize: 11,
  background: 'var(--overlay-bg-subtle)',
  border: '1px solid var(--overlay-border)',
  color: 'var(--overlay-text)',
  outline: 'none',
};

export const popoverSectionStyle: CSSProperties = {
  display: 'flex',
  flexDirection: 'column',
  gap: 4,
  padding: '0 8px 8px',
};
