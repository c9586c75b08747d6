// A filter button of the overlay with its floating panel, and the panel's
// building blocks: titled sections, dividers and preset buttons.

import type { CSSProperties, ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { ChevronDown, type LucideIcon } from 'lucide-react';
import {
  popoverChipStyle,
  popoverDividerStyle,
  popoverPanelStyle,
  popoverSectionStyle,
  popoverSectionTitleStyle,
  popoverTileStyle,
} from '../../components/popoverStyles';
import { usePopover } from '../../components/usePopover';
import { BRAND } from '../../lib/color';
import { surface } from '../../lib/windowSurfaces';

const BOTTOM_FRACTION = 0.66;

interface Props {
  icon: LucideIcon;
  label: string;
  /** The panel's accessible name; the button's label changes with the filter. */
  name: string;
  active: boolean;
  accent?: string;
  width: number;
  maxHeight: number;
  onClose?: () => void;
  children: (close: () => void) => ReactNode;
}

export function Chevron({ open }: { open: boolean }) {
  return (
    <ChevronDown
      size={11}
      style={{ transform: open ? 'rotate(180deg)' : undefined, transition: 'transform 0.12s' }}
    />
  );
}

export function filterButtonStyle(active: boolean, accent = BRAND): CSSProperties {
  return { ...popoverChipStyle(active, accent), gap: 5, fontWeight: 500 };
}

export function FilterPopover(props: Props) {
  const { icon: Icon, active, accent = BRAND } = props;
  const { close, open, panelPosition, panelRef, toggle, triggerRef } = usePopover({
    width: props.width,
    maxHeight: props.maxHeight,
    bottomFraction: BOTTOM_FRACTION,
    onClose: props.onClose,
  });
  return (
    <>
      <button
        ref={triggerRef}
        type="button"
        aria-haspopup="dialog"
        aria-expanded={open}
        style={filterButtonStyle(active, accent)}
        onClick={toggle}
      >
        <Icon size={11} />
        {props.label}
        <Chevron open={open} />
      </button>
      {open &&
        createPortal(
          <div
            {...surface}
            ref={panelRef}
            role="dialog"
            aria-label={props.name}
            className="animate-in"
            style={{ ...popoverPanelStyle, ...panelPosition }}
          >
            {props.children(close)}
          </div>,
          document.body,
        )}
    </>
  );
}

export function PanelSection(props: { title?: string; divided?: boolean; children: ReactNode }) {
  return (
    <div style={props.divided ? popoverDividerStyle : undefined}>
      {props.title && <div style={popoverSectionTitleStyle}>{props.title}</div>}
      <div style={{ ...popoverSectionStyle, paddingTop: props.title ? 0 : 8 }}>
        {props.children}
      </div>
    </div>
  );
}

export function PresetButton(props: {
  selected?: boolean;
  onClick: () => void;
  children: ReactNode;
  style?: CSSProperties;
}) {
  return (
    <button
      type="button"
      aria-pressed={props.selected ?? undefined}
      className={props.selected ? undefined : 'qs-preset-button'}
      onClick={props.onClick}
      style={{
        ...popoverTileStyle(props.selected ?? false),
        fontWeight: 500,
        textAlign: 'left',
        ...(props.selected ? {} : { background: undefined }),
        ...props.style,
      }}
    >
      {props.children}
    </button>
  );
}
