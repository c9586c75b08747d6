// The one dialog of the pages: a card over a dimmed backdrop, shown while its
// caller renders it. A click on the bare backdrop dismisses it, clicks and
// presses inside stay inside; Escape (as the innermost open layer) and Enter
// (outside text fields) reach the caller when it asks for them; the element
// the caller names takes the focus when the dialog opens.

import { useEffect, useRef, type CSSProperties, type ReactNode, type RefObject } from 'react';
import { X } from 'lucide-react';
import { useEscapeLayer } from '../lib/escapeLayers';
import { surface } from '../lib/windowSurfaces';

export interface DialogProps {
  /** The dialog's accessible name. */
  label: string;
  role?: 'dialog' | 'alertdialog';
  /** Whether the page behind is out of reach while it is shown. */
  modal?: boolean;
  /** A click on the backdrop outside the card. */
  onDismiss?: () => void;
  onEscape?: () => void;
  /** Enter pressed anywhere but in a text field. */
  onEnter?: () => void;
  initialFocus?: RefObject<HTMLElement | null>;
  /** Stacking level of the backdrop. */
  layer: number;
  /** How much black dims the page behind. */
  scrim?: number;
  blur?: boolean;
  backdropClassName?: string;
  /** The card's look. */
  className?: string;
  style?: CSSProperties;
  children: ReactNode;
}

const typedInField = (target: EventTarget | null) =>
  target instanceof HTMLInputElement ||
  target instanceof HTMLTextAreaElement ||
  (target instanceof HTMLElement && target.isContentEditable);

export function Dialog(props: DialogProps) {
  const { onDismiss, onEscape, onEnter, initialFocus } = props;
  const enter = useRef(onEnter);
  useEffect(() => {
    enter.current = onEnter;
  });
  const wantsEnter = onEnter !== undefined;

  useEscapeLayer(onEscape !== undefined, () => onEscape?.());
  useEffect(() => {
    initialFocus?.current?.focus();
  }, [initialFocus]);
  useEffect(() => {
    if (!wantsEnter) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Enter' || typedInField(event.target)) return;
      event.preventDefault();
      enter.current?.();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [wantsEnter]);

  const stop = (event: { stopPropagation(): void }) => event.stopPropagation();
  return (
    <div
      onClick={(event) => event.target === event.currentTarget && onDismiss?.()}
      onMouseDown={stop}
      onMouseUp={stop}
      className={`fixed inset-0 flex items-center justify-center p-5 ${props.blur ? 'backdrop-blur-[2px]' : ''} ${props.backdropClassName ?? ''}`}
      style={{ zIndex: props.layer, background: `rgba(0,0,0,${props.scrim ?? 0.55})` }}
    >
      <div
        {...surface}
        role={props.role ?? 'dialog'}
        aria-modal={props.modal || undefined}
        aria-label={props.label}
        onClick={stop}
        className={props.className}
        style={props.style}
      >
        {props.children}
      </div>
    </div>
  );
}

/** The close button's look in the overlay's dialogs. */
export const overlayCloseStyle: CSSProperties = {
  display: 'inline-flex',
  cursor: 'pointer',
  color: 'var(--overlay-text-muted)',
};

/** The x that closes a dialog, in the look its dialog gives it. */
export function DialogClose(props: {
  label: string;
  onClick: () => void;
  size?: number;
  className?: string;
  style?: CSSProperties;
}) {
  return (
    <button
      type="button"
      aria-label={props.label}
      onClick={props.onClick}
      className={props.className}
      style={props.style}
    >
      <X size={props.size ?? 16} />
    </button>
  );
}
