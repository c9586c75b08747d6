// Once after the program's version changed: the release notes that the
// update client kept, or a short thanks.

import { useEffect, useState } from 'react';
import ReactMarkdown from 'react-markdown';
import { AlertTriangle, Sparkles } from 'lucide-react';
import { Dialog, DialogClose } from '../../../components/Dialog';
import {
  PENDING_WHATS_NEW_KEY,
  getAppVersion,
  type PendingWhatsNew,
} from '../../../update/updateClient';
import { BRAND, tint } from '../../../lib/color';

export const LAST_SEEN_KEY = 'quillstone:lastSeenVersion';

interface Shown {
  version: string;
  notes: PendingWhatsNew | null;
}

/** What to show for the running version, or null; records a first start. */
export function whatsNewFor(version: string): Shown | null {
  const lastSeen = localStorage.getItem(LAST_SEEN_KEY);
  if (lastSeen === null) {
    localStorage.setItem(LAST_SEEN_KEY, version);
    return null;
  }
  if (lastSeen === version) return null;
  let notes: PendingWhatsNew | null = null;
  try {
    const stored = JSON.parse(
      localStorage.getItem(PENDING_WHATS_NEW_KEY) ?? 'null',
    ) as PendingWhatsNew | null;
    if (stored?.version === version) notes = stored;
  } catch (error) {
    console.error('read pending whats-new failed:', error);
  }
  return { version, notes };
}

const linkTarget = { target: '_blank', rel: 'noopener noreferrer' };

export function WhatsNewDialog() {
  const [shown, setShown] = useState<Shown | null>(null);
  useEffect(() => {
    let live = true;
    getAppVersion().then(
      (version) => live && version && setShown(whatsNewFor(version)),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  if (!shown) return null;

  const dismiss = () => {
    localStorage.setItem(LAST_SEEN_KEY, shown.version);
    localStorage.removeItem(PENDING_WHATS_NEW_KEY);
    setShown(null);
  };
  const critical = shown.notes?.severity === 'critical';
  const long = shown.notes?.notes_long;
  return (
    <Dialog
      label="What's new"
      layer={9997}
      onDismiss={dismiss}
      className="relative flex max-h-[82vh] w-[520px] max-w-[92vw] flex-col rounded-[14px] border border-[var(--border-color)] bg-[var(--bg-primary)] p-7 shadow-[var(--shadow-lg)]"
    >
      <DialogClose
        label="Close"
        onClick={dismiss}
        className="absolute right-3 top-3 text-[var(--text-tertiary)]"
      />
      <span
        className="flex h-14 w-14 items-center justify-center rounded-full"
        style={{ background: critical ? 'rgba(245,165,36,0.14)' : tint(BRAND, 0.12) }}
      >
        {critical ? (
          <AlertTriangle size={24} color="#F5A524" />
        ) : (
          <Sparkles size={24} color={BRAND} />
        )}
      </span>
      <h2 className="mt-3 text-[20px] font-bold text-[var(--text-primary)]">
        Quillstone v{shown.version} is here
      </h2>
      {shown.notes?.notes_short && (
        <p className="mt-1 text-[13px] text-[var(--text-secondary)]">{shown.notes.notes_short}</p>
      )}
      {long ? (
        <div className="qs-markdown mt-3 min-h-0 flex-1 overflow-y-auto text-[13px] text-[var(--text-primary)]">
          <ReactMarkdown
            skipHtml
            components={{ a: ({ node: _node, ...props }) => <a {...props} {...linkTarget} /> }}
          >
            {long}
          </ReactMarkdown>
        </div>
      ) : (
        <p className="mt-3 text-[13px] text-[var(--text-secondary)]">
          Thanks for keeping Quillstone up to date.
        </p>
      )}
      <div className="mt-5 flex justify-end">
        <button
          type="button"
          onClick={dismiss}
          className="rounded-lg bg-brand-blue px-[18px] py-[9px] text-[13px] font-semibold text-white"
        >
          Got it
        </button>
      </div>
    </Dialog>
  );
}
