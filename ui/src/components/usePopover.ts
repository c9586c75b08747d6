// The open state of a floating panel under its trigger: one open per page
// (announced through "qs:dropdown-open"), placed by `placeDropdown` and again
// on resize, closed by a press outside the panel and trigger, by Esc, or by
// another panel opening. `onClose` runs on every close. Esc closes it as the
// innermost layer (lib/escapeLayers).

import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import {
  announceDropdownOpen,
  placeDropdown,
  useCloseOnOtherDropdown,
  useDropdownId,
  type DropdownPlacement,
} from '../lib/dropdown';
import { useEscapeLayer } from '../lib/escapeLayers';

export interface PopoverOptions {
  width: number;
  maxHeight: number;
  bottomFraction?: number;
  onClose?: () => void;
}

export function usePopover<Trigger extends HTMLElement = HTMLButtonElement>(
  options: PopoverOptions,
) {
  const { width, maxHeight, bottomFraction = 1, onClose } = options;
  const id = useDropdownId();
  const [open, setOpen] = useState(false);
  const [placement, setPlacement] = useState<DropdownPlacement | null>(null);
  const triggerRef = useRef<Trigger>(null);
  const panelRef = useRef<HTMLDivElement>(null);
  const onCloseRef = useRef(onClose);
  useLayoutEffect(() => {
    onCloseRef.current = onClose;
  });

  const close = useCallback(() => {
    setOpen(false);
    onCloseRef.current?.();
  }, []);
  useCloseOnOtherDropdown(id, open, close);

  const place = useCallback(() => {
    const anchor = triggerRef.current?.getBoundingClientRect();
    if (anchor) setPlacement(placeDropdown(anchor, width, maxHeight, bottomFraction));
  }, [width, maxHeight, bottomFraction]);

  useLayoutEffect(() => {
    if (!open) return;
    place();
    window.addEventListener('resize', place);
    return () => window.removeEventListener('resize', place);
  }, [open, place]);

  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      const target = event.target as Node;
      if (!panelRef.current?.contains(target) && !triggerRef.current?.contains(target)) close();
    };
    document.addEventListener('mousedown', onPress);
    return () => document.removeEventListener('mousedown', onPress);
  }, [open, close]);
  useEscapeLayer(open, close);

  const toggle = useCallback(() => {
    if (open) return close();
    setOpen(true);
    announceDropdownOpen(id);
  }, [open, close, id]);

  /** The panel's position, to spread into its style while it is open. */
  const panelPosition = placement && {
    left: placement.left,
    top: placement.top,
    width: placement.width,
    maxHeight: placement.maxHeight,
  };

  return { open: open && placement !== null, toggle, close, triggerRef, panelRef, panelPosition };
}
