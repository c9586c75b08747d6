// Suggests better names for one file and renames it.

import { useRef, useState, type KeyboardEvent } from 'react';
import { AlertTriangle, Check, Loader2, Sparkles } from 'lucide-react';
import * as core from '../../api/commands';
import { NO_ANSWER, useCommand } from '../../api/useCommand';
import { Dialog, DialogClose, overlayCloseStyle } from '../../components/Dialog';
import { BRAND, tint } from '../../lib/color';

interface Props {
  fileId: number;
  currentName: string;
  extension: string;
  open: boolean;
  onClose: () => void;
  onRenamed: (result: string, newName: string) => void;
}

const bareExtension = (extension: string) => extension.replace(/^\./, '');

/** The name without its final ".extension", compared without regard to case. */
export function baseName(name: string, extension: string): string {
  const suffix = `.${bareExtension(extension)}`;
  return extension && name.toLowerCase().endsWith(suffix.toLowerCase())
    ? name.slice(0, -suffix.length)
    : name;
}

/** The full new name: the typed one with the extension added unless it already ends with it. */
export function fullNewName(typed: string, extension: string): string {
  const bare = bareExtension(extension);
  if (!bare || typed.toLowerCase().endsWith(`.${bare.toLowerCase()}`)) return typed;
  return `${typed}.${bare}`;
}

/** Shown while open; a new file or name starts afresh. */
export function RenameDialog(props: Props) {
  if (!props.open) return null;
  return <RenameCard key={`${props.fileId}/${props.currentName}`} {...props} />;
}

function RenameCard(props: Props) {
  const { fileId, onClose } = props;
  const base = baseName(props.currentName, props.extension);
  const ext = bareExtension(props.extension);
  const [name, setName] = useState(base);
  const [error, setError] = useState<string | null>(null);
  const fieldRef = useRef<HTMLInputElement>(null);
  const selectField = () => requestAnimationFrame(() => fieldRef.current?.select());
  const suggest = useCommand(core.suggestRename, {
    send: [fileId],
    fallback: "Couldn't get suggestions",
    onAnswer: (names) => {
      if (names.length > 0) setName(names[0]);
      selectField();
    },
    onFailure: (text) => {
      setError(text);
      selectField();
    },
  });
  const rename = useCommand(core.renameFile, { fallback: 'Rename failed', onFailure: setError });
  const suggestions = suggest.answer ?? [];
  const loading = suggest.loading;
  const renaming = rename.loading;

  const apply = async () => {
    const typed = name.trim();
    if (!typed || typed === base) return onClose();
    setError(null);
    const result = await rename.run(fileId, typed);
    if (result === NO_ANSWER) return;
    props.onRenamed(result, fullNewName(typed, ext));
    onClose();
  };

  const onFieldKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== 'Enter') return;
    // The overlay would take Enter as a search.
    event.preventDefault();
    event.stopPropagation();
    if (!loading && !renaming) void apply();
  };

  const label = {
    fontSize: 10.5,
    fontWeight: 600,
    textTransform: 'uppercase',
    color: 'var(--overlay-text-faint)',
  } as const;
  const mono = { fontFamily: 'var(--font-mono)', fontSize: 12.5 } as const;

  return (
    <Dialog
      label="Suggest a better name"
      layer={100000}
      onDismiss={onClose}
      onEscape={onClose}
      style={{
        width: 'min(520px, 92vw)',
        borderRadius: 14,
        background: 'var(--overlay-bg)',
        color: 'var(--overlay-text)',
        boxShadow: 'var(--overlay-shadow)',
        display: 'flex',
        flexDirection: 'column',
      }}
    >
      <header
        style={{
          display: 'flex',
          alignItems: 'center',
          gap: 8,
          padding: '14px 18px',
          borderBottom: '1px solid var(--overlay-border)',
        }}
      >
        <Sparkles size={15} color={BRAND} />
        <h2 style={{ flex: 1, fontSize: 14, fontWeight: 600 }}>Suggest a better name</h2>
        <DialogClose label="Close" onClick={onClose} size={15} style={overlayCloseStyle} />
      </header>
      <div
        style={{
          maxHeight: '60vh',
          overflowY: 'auto',
          padding: '14px 18px',
          display: 'flex',
          flexDirection: 'column',
          gap: 12,
        }}
      >
        <div>
          <div style={label}>Current name</div>
          <div style={{ ...mono, wordBreak: 'break-all' }}>{props.currentName}</div>
        </div>
        <div style={{ display: 'flex', flexDirection: 'column', gap: 4 }}>
          <div style={label}>AI suggestions</div>
          {loading ? (
            <div
              style={{
                display: 'flex',
                alignItems: 'center',
                gap: 6,
                fontSize: 12,
                color: 'var(--overlay-text-muted)',
              }}
            >
              <Loader2 size={12} className="animate-spin-smooth" /> Generating suggestions…
            </div>
          ) : (
            suggestions.map((suggestion) => {
              const chosen = suggestion === name;
              return (
                <button
                  key={suggestion}
                  type="button"
                  aria-pressed={chosen}
                  onClick={() => setName(suggestion)}
                  className={chosen ? undefined : 'qs-preset-button'}
                  style={{
                    ...mono,
                    display: 'flex',
                    alignItems: 'center',
                    gap: 6,
                    padding: '6px 10px',
                    borderRadius: 6,
                    textAlign: 'left',
                    cursor: 'pointer',
                    color: chosen ? BRAND : 'var(--overlay-text)',
                    background: chosen ? tint(BRAND, 0.12) : undefined,
                    border: `1px solid ${chosen ? tint(BRAND, 0.35) : 'var(--overlay-border)'}`,
                  }}
                >
                  {chosen && <Check size={12} />}
                  <span>{suggestion}</span>
                  {ext && <span style={{ color: 'var(--overlay-text-faint)' }}>.{ext}</span>}
                </button>
              );
            })
          )}
        </div>
        <div>
          <div style={label}>New name</div>
          <div style={{ display: 'flex', alignItems: 'center', gap: 2 }}>
            <input
              ref={fieldRef}
              aria-label="New name"
              value={name}
              onChange={(event) => setName(event.target.value)}
              onKeyDown={onFieldKey}
              style={{
                ...mono,
                flex: 1,
                padding: '6px 8px',
                borderRadius: 6,
                outline: 'none',
                color: 'var(--overlay-text)',
                background: 'var(--overlay-bg-subtle)',
                border: '1px solid var(--overlay-border)',
              }}
            />
            {ext && <span style={{ ...mono, color: 'var(--overlay-text-muted)' }}>.{ext}</span>}
          </div>
        </div>
        {error && (
          <div
            role="alert"
            style={{
              display: 'flex',
              alignItems: 'center',
              gap: 6,
              padding: '6px 10px',
              borderRadius: 6,
              fontSize: 12,
              color: '#EF4444',
              background: 'rgba(239,68,68,0.08)',
            }}
          >
            <AlertTriangle size={13} style={{ flexShrink: 0 }} />
            {error}
          </div>
        )}
      </div>
      <footer
        style={{
          display: 'flex',
          justifyContent: 'flex-end',
          gap: 8,
          padding: '12px 18px',
          borderTop: '1px solid var(--overlay-border)',
        }}
      >
        <button
          type="button"
          disabled={renaming}
          onClick={onClose}
          style={{
            padding: '6px 14px',
            borderRadius: 8,
            fontSize: 12.5,
            cursor: 'pointer',
            border: '1px solid var(--overlay-border)',
          }}
        >
          Cancel
        </button>
        <button
          type="button"
          disabled={loading || renaming || !name.trim()}
          onClick={() => void apply()}
          style={{
            display: 'inline-flex',
            alignItems: 'center',
            gap: 6,
            padding: '6px 14px',
            borderRadius: 8,
            fontSize: 12.5,
            fontWeight: 600,
            cursor: 'pointer',
            color: '#fff',
            background: BRAND,
            opacity: loading || renaming || !name.trim() ? 0.5 : 1,
          }}
        >
          {renaming && <Loader2 size={12} className="animate-spin-smooth" />}
          {renaming ? 'Renaming…' : 'Apply'}
        </button>
      </footer>
    </Dialog>
  );
}
