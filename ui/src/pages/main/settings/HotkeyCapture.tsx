// A hotkey control: shows the current combination as key caps, captures a
// new one while editing and saves it through the caller, showing the core's
// refusal under it. Presses that would take a key from every other app are
// refused before anything is saved.

import { useEffect, useRef, useState } from 'react';
import { Check, Pencil, X } from 'lucide-react';
import { NO_ANSWER, useCommand } from '../../../api/useCommand';
import { hotkeyFromKeyEvent, hotkeyParts, parseHotkey } from '../../../lib/hotkeys';
import { BRAND, tint } from '../../../lib/color';

/** Why a global hotkey cannot be this press: a key alone, or a typed character
 * with Shift alone, could no longer be used in any other app. */
export function hotkeyRefusal(text: string): string | null {
  const parsed = parseHotkey(text);
  if (!parsed) return null;
  const modifiers = [parsed.ctrl, parsed.shift, parsed.alt, parsed.meta].filter(Boolean).length;
  if (modifiers === 0) {
    return `Add Ctrl, Alt, Shift or Win: ${parsed.key} alone would be taken from every app`;
  }
  const typesACharacter = [...parsed.key].length === 1 || parsed.key === 'Space';
  if (modifiers === 1 && parsed.shift && typesACharacter) {
    return `Add Ctrl, Alt or Win: Shift+${parsed.key} would be taken from typing in every app`;
  }
  return null;
}

function CaptureIconButton(props: {
  title: string;
  disabled?: boolean;
  onClick: () => void;
  children: React.ReactNode;
}) {
  return (
    <button
      type="button"
      title={props.title}
      disabled={props.disabled}
      onMouseDown={(event) => event.preventDefault()}
      onClick={props.onClick}
      className="flex h-[26px] w-[26px] items-center justify-center rounded-md border border-[var(--border-subtle)] bg-transparent hover:bg-[var(--bg-hover)] disabled:cursor-not-allowed disabled:opacity-40 disabled:hover:bg-transparent"
    >
      {props.children}
    </button>
  );
}

function KeyCaps({ text }: { text: string }) {
  return (
    <>
      {hotkeyParts(text).map((part, index) => (
        <span key={index} className="inline-flex items-center">
          {index > 0 && <span className="mx-1 font-normal text-[var(--text-tertiary)]">+</span>}
          <span className="min-w-4 rounded border border-[var(--border-subtle)] bg-[var(--bg-secondary)] px-1.5 py-0.5 text-center text-[11px] font-semibold text-[var(--text-primary)]">
            {part}
          </span>
        </span>
      ))}
    </>
  );
}

export interface HotkeyCaptureProps {
  value: string;
  onSave: (hotkey: string) => Promise<unknown>;
  emptyLabel?: string;
  allowClear?: boolean;
  label?: string;
}

export function HotkeyCapture({
  value,
  onSave,
  emptyLabel = 'Not set',
  allowClear = false,
  label = 'Hotkey',
}: HotkeyCaptureProps) {
  const [editing, setEditing] = useState(false);
  const [captured, setCaptured] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const saveCommand = useCommand(onSave, {
    fallback: "Couldn't bind that hotkey",
    onFailure: setError,
  });
  const clearCommand = useCommand(onSave, {
    fallback: "Couldn't clear hotkey",
    onFailure: setError,
  });
  const saving = saveCommand.loading || clearCommand.loading;
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (editing) box.current?.focus();
  }, [editing]);

  const start = () => {
    setEditing(true);
    setCaptured(null);
    setError(null);
  };
  const stop = () => {
    setEditing(false);
    setCaptured(null);
    setError(null);
  };

  const save = async () => {
    if (!captured || saving) return;
    setError(null);
    if ((await saveCommand.run(captured)) === NO_ANSWER) return;
    setEditing(false);
    setCaptured(null);
  };

  const clear = async () => {
    setError(null);
    await clearCommand.run('');
  };

  const onKeyDown = (event: React.KeyboardEvent) => {
    if (!editing) return;
    event.preventDefault();
    event.stopPropagation();
    if (event.key === 'Escape') return stop();
    const text = hotkeyFromKeyEvent(event);
    if (!text) return;
    const refusal = hotkeyRefusal(text);
    setCaptured(refusal ? null : text);
    setError(refusal);
  };

  const shown = captured ?? value;
  return (
    <div className="flex flex-wrap items-center justify-end gap-2">
      <div
        ref={box}
        role="textbox"
        aria-label={label}
        tabIndex={editing ? 0 : -1}
        onClick={() => !editing && start()}
        onKeyDown={onKeyDown}
        onBlur={() => editing && !captured && stop()}
        className="flex min-h-[30px] min-w-[100px] items-center justify-center rounded-lg px-2.5 py-[5px] font-mono text-[12px] font-bold text-[var(--text-secondary)] outline-none"
        style={
          editing
            ? { background: tint(BRAND, 0.1), border: `1.5px solid ${BRAND}`, cursor: 'text' }
            : {
                background: 'var(--bg-hover)',
                border: '1px solid var(--border-color)',
                cursor: 'pointer',
              }
        }
      >
        {editing && !captured ? (
          <span className="font-medium italic text-brand-blue">Press a key…</span>
        ) : shown ? (
          <KeyCaps text={shown} />
        ) : (
          <span className="font-medium italic text-[var(--text-tertiary)]">{emptyLabel}</span>
        )}
      </div>
      {editing ? (
        <>
          <CaptureIconButton
            title="Save"
            disabled={!captured || saving}
            onClick={() => void save()}
          >
            <Check size={13} color="#22C55E" />
          </CaptureIconButton>
          <CaptureIconButton title="Cancel" onClick={stop}>
            <X size={13} />
          </CaptureIconButton>
        </>
      ) : (
        <>
          <CaptureIconButton title="Edit" onClick={start}>
            <Pencil size={12} />
          </CaptureIconButton>
          {allowClear && value && (
            <CaptureIconButton title="Clear" disabled={saving} onClick={() => void clear()}>
              <X size={13} />
            </CaptureIconButton>
          )}
        </>
      )}
      {error && <p className="w-full text-right text-[11px] text-[#EF4444]">{error}</p>}
    </div>
  );
}
