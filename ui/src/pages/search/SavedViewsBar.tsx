// Saved filter combinations: save the current filters under a name, apply a
// view with a click, delete one after a confirmation.

import { useEffect, useState, type KeyboardEvent } from 'react';
import { BookmarkCheck, Plus, Star, Trash2, X } from 'lucide-react';
import type { SavedView, SearchFilters } from '../../api/types';
import { useAppStore } from '../pageStore';
import { BRAND, tint } from '../../lib/color';

/** The view holds exactly these filters; unreadable views never do. */
export function isCurrentView(view: SavedView, filters: SearchFilters): boolean {
  try {
    return JSON.stringify(JSON.parse(view.filters_json)) === JSON.stringify(filters);
  } catch {
    return false;
  }
}

const pill = {
  display: 'inline-flex',
  alignItems: 'center',
  gap: 5,
  flexShrink: 0,
  padding: '4px 10px',
  borderRadius: 999,
  fontSize: 11,
  fontWeight: 500,
  whiteSpace: 'nowrap',
  cursor: 'pointer',
} as const;

function NameField(props: { onSave: (name: string) => void; onCancel: () => void }) {
  const [name, setName] = useState('');
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== 'Enter' && event.key !== 'Escape') return;
    // Neither searches nor dismisses the overlay.
    event.preventDefault();
    event.stopPropagation();
    if (event.key === 'Escape') return props.onCancel();
    const trimmed = name.trim();
    if (trimmed) props.onSave(trimmed);
  };
  return (
    <span style={{ display: 'inline-flex', alignItems: 'center', gap: 4, flexShrink: 0 }}>
      <input
        autoFocus
        aria-label="View name"
        placeholder="View name"
        value={name}
        onChange={(event) => setName(event.target.value)}
        onKeyDown={onKeyDown}
        style={{
          width: 140,
          padding: '4px 10px',
          borderRadius: 999,
          fontSize: 11,
          outline: 'none',
          color: 'var(--overlay-text)',
          background: 'var(--overlay-bg-subtle)',
          border: '1px solid var(--overlay-border)',
        }}
      />
      <button
        type="button"
        aria-label="Cancel"
        onClick={props.onCancel}
        style={{ display: 'inline-flex', color: 'var(--overlay-text-muted)', cursor: 'pointer' }}
      >
        <X size={12} />
      </button>
    </span>
  );
}

function ConfirmDelete(props: { view: SavedView; onDelete: () => void; onCancel: () => void }) {
  return (
    <span
      style={{
        ...pill,
        cursor: 'default',
        color: '#EF4444',
        background: 'rgba(239,68,68,0.1)',
        border: '1px solid rgba(239,68,68,0.35)',
      }}
    >
      Delete "{props.view.name}"?
      <button
        type="button"
        onClick={props.onDelete}
        style={{
          padding: '1px 8px',
          borderRadius: 999,
          color: '#fff',
          background: '#EF4444',
          cursor: 'pointer',
        }}
      >
        Delete
      </button>
      <button
        type="button"
        onClick={props.onCancel}
        style={{ padding: '1px 6px', color: 'var(--overlay-text-secondary)', cursor: 'pointer' }}
      >
        Cancel
      </button>
    </span>
  );
}

/** `showing` counts the overlay's showings: each reads the views again. */
export function SavedViewsBar({ filters, showing }: { filters: SearchFilters; showing: number }) {
  const views = useAppStore((state) => state.savedViews);
  const loadSavedViews = useAppStore((state) => state.loadSavedViews);
  const saveCurrentAsView = useAppStore((state) => state.saveCurrentAsView);
  const deleteSavedView = useAppStore((state) => state.deleteSavedView);
  const applySavedView = useAppStore((state) => state.applySavedView);
  const [naming, setNaming] = useState(false);
  const [confirming, setConfirming] = useState<number | null>(null);
  useEffect(() => void loadSavedViews(), [loadSavedViews, showing]);

  return (
    <div
      aria-label="Saved views"
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 6,
        padding: '8px 20px',
        overflowX: 'auto',
        borderBottom: '1px solid var(--overlay-border)',
      }}
    >
      {naming ? (
        <NameField
          onCancel={() => setNaming(false)}
          onSave={(name) => {
            setNaming(false);
            void saveCurrentAsView(name);
          }}
        />
      ) : (
        <button
          type="button"
          onClick={() => setNaming(true)}
          style={{
            ...pill,
            color: 'var(--overlay-text-secondary)',
            border: '1px dashed var(--overlay-border)',
          }}
        >
          <Plus size={11} />
          Save current
        </button>
      )}
      {views.map((view) => {
        if (confirming === view.id) {
          return (
            <ConfirmDelete
              key={view.id}
              view={view}
              onCancel={() => setConfirming(null)}
              onDelete={() => {
                setConfirming(null);
                void deleteSavedView(view.id);
              }}
            />
          );
        }
        const current = isCurrentView(view, filters);
        return (
          <span
            key={view.id}
            onContextMenu={(event) => {
              event.preventDefault();
              setConfirming(view.id);
            }}
            style={{
              ...pill,
              padding: '0 4px 0 0',
              color: current ? BRAND : 'var(--overlay-text)',
              background: current ? tint(BRAND, 0.15) : 'var(--overlay-bg-subtle)',
              border: `1px solid ${current ? tint(BRAND, 0.4) : 'var(--overlay-border)'}`,
            }}
          >
            <button
              type="button"
              title="Click to apply"
              aria-pressed={current}
              onClick={() => applySavedView(view)}
              style={{
                display: 'inline-flex',
                alignItems: 'center',
                gap: 5,
                padding: '4px 0 4px 10px',
                color: 'inherit',
                cursor: 'pointer',
              }}
            >
              {current ? <BookmarkCheck size={11} /> : <Star size={11} style={{ opacity: 0.7 }} />}
              {view.name}
            </button>
            <button
              type="button"
              title="Delete view"
              aria-label={`Delete view ${view.name}`}
              onClick={() => setConfirming(view.id)}
              style={{
                display: 'inline-flex',
                alignItems: 'center',
                justifyContent: 'center',
                width: 18,
                height: 18,
                borderRadius: '50%',
                cursor: 'pointer',
                color: 'var(--overlay-text-muted)',
              }}
            >
              <Trash2 size={10} />
            </button>
          </span>
        );
      })}
    </div>
  );
}
