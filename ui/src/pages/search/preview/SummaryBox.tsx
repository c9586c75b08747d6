// The AI summary of the previewed document, or the caption of an image.

import { useState } from 'react';
import { Lightbulb, Loader2, Sparkles, X } from 'lucide-react';
import type { SearchResult } from '../../../api/types';
import { useAppStore } from '../../pageStore';
import { imageCaption, isImageExtension, summarySkipped } from './summaryRules';
import { useSummary } from './useSummary';
import { BRAND } from '../../../lib/color';

/** Files whose box the user closed, for as long as the page lives. */
const dismissed = new Set<number>();

export function SummaryBox({
  result,
  enabled = true,
}: {
  result: SearchResult;
  enabled?: boolean;
}) {
  const lite = useAppStore((state) => state.performance?.profile === 'lite');
  const [, redraw] = useState(0);
  const image = isImageExtension(result.extension);
  const skipped = summarySkipped(result, enabled, lite) || dismissed.has(result.file_id);
  const asked = useSummary(skipped || image ? null : result.file_id);
  if (skipped) return null;

  const caption = image ? imageCaption(result.chunk_text) : null;
  const text = image ? caption : asked.summary;
  if (asked.error || (!asked.generating && !text && !asked.paused)) return null;

  return (
    <div
      aria-label={image ? 'AI Caption' : 'AI Summary'}
      style={{
        display: 'flex',
        alignItems: 'flex-start',
        gap: 8,
        margin: '0 16px',
        padding: '8px 10px',
        borderRadius: 8,
        fontSize: 12,
        lineHeight: 1.5,
        background: 'var(--overlay-bg-subtle)',
      }}
    >
      {image ? (
        <Lightbulb size={13} color="#F59E0B" style={{ flexShrink: 0, marginTop: 3 }} />
      ) : (
        <Sparkles size={13} color={BRAND} style={{ flexShrink: 0, marginTop: 3 }} />
      )}
      <div style={{ flex: 1, color: 'var(--overlay-text-secondary)' }}>
        <strong style={{ color: 'var(--overlay-text)' }}>
          {image ? 'AI Caption' : 'AI Summary'}:
        </strong>{' '}
        {asked.generating ? (
          <span style={{ display: 'inline-flex', alignItems: 'center', gap: 4 }}>
            <Loader2 size={11} className="animate-spin-smooth" /> generating…
          </span>
        ) : asked.paused ? (
          'Resume Quillstone to generate a summary.'
        ) : (
          <em>{text}</em>
        )}
      </div>
      <button
        type="button"
        title="Dismiss"
        aria-label="Dismiss"
        onClick={() => {
          dismissed.add(result.file_id);
          redraw((count) => count + 1);
        }}
        style={{ display: 'inline-flex', cursor: 'pointer', color: 'var(--overlay-text-faint)' }}
      >
        <X size={12} />
      </button>
    </div>
  );
}
