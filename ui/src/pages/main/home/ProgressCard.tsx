// A card with a title, a progress bar and a calm bottom line for one piece of
// ongoing work.

import type { LucideIcon } from 'lucide-react';
import type { ReactNode } from 'react';
import { cutMiddle, formatDuration, percentOf } from './progressMath';
import { useThrottledValue } from './useProgressHooks';
import { BRAND, tint } from '../../../lib/color';

const CALM_MS = 900;

export interface ProgressCardProps {
  icon: LucideIcon;
  iconColor?: string;
  title: string;
  done: number;
  total: number;
  isPaused: boolean;
  isActive: boolean;
  subtitle: string;
  subtitleItalic?: boolean;
  etaSecs: number | null;
  controls?: ReactNode;
  headerPill?: ReactNode;
}

export function ProgressCard({
  icon: Icon,
  iconColor = BRAND,
  title,
  done,
  total,
  isPaused,
  isActive,
  subtitle,
  subtitleItalic,
  etaSecs,
  controls,
  headerPill,
}: ProgressCardProps) {
  const percent = percentOf(done, total);
  const shownSubtitle = useThrottledValue(subtitle, CALM_MS);
  const shownEta = useThrottledValue(etaSecs ?? 0, CALM_MS);
  return (
    <section
      aria-label={title}
      className="animate-slide-up mb-6 rounded-[var(--card-radius)] border bg-[var(--bg-secondary)] px-6 py-5 transition-colors duration-300"
      style={{ borderColor: isActive ? tint(BRAND, 0.35) : 'var(--border-subtle)' }}
    >
      <div className="mb-3 flex items-center gap-2">
        <span className="relative">
          <Icon size={16} color={iconColor} />
          {isActive && (
            <span
              className="absolute -right-1 -top-1 h-1.5 w-1.5 rounded-full"
              style={{
                background: iconColor,
                animation: 'progress-card-pulse 1.6s ease-in-out infinite',
              }}
            />
          )}
        </span>
        <span className="text-[13px] font-semibold text-[var(--text-primary)]">{title}</span>
        {headerPill}
        {total > 0 && (
          <span className="ml-auto text-[12px] tabular-nums text-[var(--text-tertiary)]">
            {done.toLocaleString()} / {total.toLocaleString()}
            {percent > 0 && ` (${percent}%)`}
          </span>
        )}
      </div>
      <div className="relative h-1.5 overflow-hidden rounded-[3px] bg-[var(--bg-hover)]">
        <div
          role="progressbar"
          aria-valuenow={percent}
          aria-valuemin={0}
          aria-valuemax={100}
          className={`relative h-full overflow-hidden rounded-[3px] transition-[width] duration-500 ${isPaused ? 'bg-[var(--text-tertiary)] opacity-40' : 'brand-gradient'}`}
          style={{ width: `${percent}%` }}
        >
          {isActive && (
            <span
              className="absolute inset-y-0 left-0 w-[200%]"
              style={{
                background:
                  'linear-gradient(90deg, transparent, rgba(255,255,255,0.18), transparent)',
                animation: 'progress-shimmer-slide 2.4s linear infinite',
              }}
            />
          )}
        </div>
      </div>
      <div className="mt-3 flex items-center gap-2.5 text-[12px] text-[var(--text-tertiary)]">
        <span className={`truncate ${subtitleItalic ? 'italic' : ''}`} title={shownSubtitle}>
          {cutMiddle(shownSubtitle)}
        </span>
        {shownEta > 0 && (
          <span className="shrink-0 opacity-75">· ~{formatDuration(shownEta)} remaining</span>
        )}
        <span className="ml-auto flex shrink-0 gap-1.5">{controls}</span>
      </div>
    </section>
  );
}
