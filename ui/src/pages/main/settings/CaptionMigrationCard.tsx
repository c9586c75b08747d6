// After the performance profile was raised: the offer to caption images
// indexed before, its progress while the backfill runs, and the result.

import { useState } from 'react';
import { Loader2, Sparkles, X } from 'lucide-react';
import * as core from '../../../api/commands';
import type { PendingMigration } from '../../../api/types';
import { NO_ANSWER, useCommand } from '../../../api/useCommand';
import { backgroundTaskLabels } from '../../../lib/constants';
import { formatCount } from '../../../lib/format';
import { useAppStore } from '../../pageStore';
import { BRAND } from '../../../lib/color';

const capitalised = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);
const images = (count: number) => `existing image${count === 1 ? '' : 's'}`;

export function CaptionMigrationCard() {
  const task = useAppStore((state) => state.backgroundTask);
  const [pending, setPending] = useState<PendingMigration | null>(null);
  const [captioned, setCaptioned] = useState<number | null>(null);
  const running = task?.key === 'backfill_captions';
  const other = task !== null && !running;

  useCommand(core.getPendingMigration, {
    log: 'getPendingMigration failed:',
    send: [],
    onAnswer: setPending,
  });
  // A backfill that ended while nobody waited for its answer.
  useCommand(core.getPendingMigration, {
    send: task === null && pending ? [] : null,
    onAnswer: (answer) => {
      if (answer || !pending) return;
      setCaptioned(pending.missing_captions);
      setPending(null);
    },
  });
  const dismissCommand = useCommand(core.dismissPendingMigration, {
    log: 'dismissPendingMigration failed:',
  });
  const backfillCommand = useCommand(core.backfillAiMetadata, {
    log: 'backfillAiMetadata failed:',
    expected: (error) => error.startsWith('task_already_running:'),
  });

  const dismiss = async () => {
    await dismissCommand.run();
    setPending(null);
    setCaptioned(null);
  };

  const backfill = async () => {
    const count = await backfillCommand.run();
    if (count === NO_ANSWER) return;
    setCaptioned(count);
    setPending(null);
  };

  const dismissButton = (
    <button
      type="button"
      title="Dismiss"
      onClick={() => void dismiss()}
      className="text-[var(--text-tertiary)]"
    >
      <X size={14} />
    </button>
  );

  if (!pending && captioned !== null)
    return (
      <div className="mb-6 flex items-center gap-2.5 rounded-[var(--card-radius)] border border-brand-blue/25 bg-[linear-gradient(135deg,color-mix(in_srgb,var(--color-brand-blue)_8%,transparent),rgba(167,139,250,0.06))] px-[18px] py-3.5 text-[13px] text-[var(--text-primary)]">
        <Sparkles size={16} color={BRAND} />
        <span className="flex-1">
          AI captions added to <b>{captioned}</b> existing image{captioned === 1 ? '' : 's'}.
        </span>
        {dismissButton}
      </div>
    );
  if (!pending) return null;

  const { done = 0, total = 0, current = null } = running ? task : {};
  const percent = total > 0 ? Math.min(100, Math.round((done / total) * 100)) : 0;
  const missing = pending.missing_captions;
  const blockedLabel = other ? backgroundTaskLabels[task.key] : null;
  return (
    <div className="mb-6 rounded-[var(--card-radius)] border border-brand-blue/30 bg-[linear-gradient(135deg,color-mix(in_srgb,var(--color-brand-blue)_10%,transparent),rgba(167,139,250,0.08))] px-[18px] py-4">
      <div className="flex items-start gap-3">
        <Sparkles size={20} color={BRAND} className="shrink-0" />
        <div className="min-w-0 flex-1">
          <p className="text-[14px] font-semibold text-[var(--text-primary)]">
            You upgraded from {capitalised(pending.from)} to {capitalised(pending.to)}
          </p>
          <p className="mt-1 text-[12px] text-[var(--text-secondary)]">
            {missing > 0 ? (
              <>
                <b>{formatCount(missing)}</b> {images(missing)}{' '}
                {missing === 1 ? "doesn't" : "don't"} have AI captions yet. Add them now so visual
                search and previews work uniformly across your library?
              </>
            ) : (
              'All images are already captioned — nothing to migrate.'
            )}
          </p>
          {running ? (
            <div className="mt-3 text-[12px] text-[var(--text-secondary)]">
              <p className="flex items-center gap-1.5">
                <Loader2 size={12} className="animate-spin" />
                Captioning {done} / {total > 0 ? total : '?'} — {current ?? '…'}
              </p>
              <div className="mt-1.5 h-1 overflow-hidden rounded-full bg-[var(--bg-hover)]">
                <div
                  className="h-full bg-[linear-gradient(90deg,var(--color-brand-blue),#A78BFA)] transition-[width] duration-200"
                  style={{ width: `${percent}%` }}
                />
              </div>
            </div>
          ) : (
            missing > 0 && (
              <div className="mt-3 flex flex-wrap items-center gap-2 text-[12px]">
                <button
                  type="button"
                  disabled={task !== null}
                  title={blockedLabel ? `Blocked: ${blockedLabel} is running` : undefined}
                  onClick={() => void backfill()}
                  className="rounded-lg bg-brand-blue px-3 py-1.5 font-semibold text-white disabled:cursor-not-allowed disabled:opacity-50"
                >
                  Add AI captions
                </button>
                <button
                  type="button"
                  disabled={task !== null}
                  onClick={() => void dismiss()}
                  className="rounded-lg border border-[var(--border-color)] px-3 py-1.5 text-[var(--text-secondary)] disabled:cursor-not-allowed disabled:opacity-50"
                >
                  Skip
                </button>
                {blockedLabel && (
                  <span className="italic text-[var(--text-tertiary)]">
                    {blockedLabel} is running…
                  </span>
                )}
              </div>
            )
          )}
        </div>
        {!running && dismissButton}
      </div>
    </div>
  );
}
