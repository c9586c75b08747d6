// The store's toasts, stacked above the status bar; each closes itself after
// its duration unless the duration is 0 or less.

import { useEffect } from 'react';
import { AlertTriangle, CheckCircle2, Info, X, XCircle, type LucideIcon } from 'lucide-react';
import type { Toast, ToastKind } from '../../../store/types';
import { appStore, useAppStore } from '../../pageStore';
import { BRAND, tint } from '../../../lib/color';

const KINDS: Record<ToastKind, { icon: LucideIcon; accent: string; border: string }> = {
  info: { icon: Info, accent: BRAND, border: tint(BRAND, 0.45) },
  success: { icon: CheckCircle2, accent: '#22C55E', border: 'rgba(34,197,94,0.45)' },
  warning: { icon: AlertTriangle, accent: '#F59E0B', border: 'rgba(245,158,11,0.45)' },
  error: { icon: XCircle, accent: '#EF4444', border: 'rgba(239,68,68,0.45)' },
};

const DEFAULT_DURATION_MS = 4000;

function ToastCard({ toast }: { toast: Toast }) {
  const { icon: Icon, accent, border } = KINDS[toast.kind ?? 'info'];
  const duration = toast.duration ?? DEFAULT_DURATION_MS;
  useEffect(() => {
    if (duration <= 0) return;
    const timer = setTimeout(() => appStore.getState().dismissToast(toast.id), duration);
    return () => clearTimeout(timer);
  }, [toast.id, duration]);
  return (
    <div
      role="status"
      className="animate-slide-up pointer-events-auto flex min-w-[260px] items-start gap-2.5 rounded-[10px] border bg-[var(--bg-secondary)] px-3.5 py-[11px] shadow-[var(--shadow-lg)]"
      style={{ borderColor: border, borderLeft: `3px solid ${accent}` }}
    >
      <Icon size={16} color={accent} className="mt-px shrink-0" />
      <span className="flex-1 text-[12.5px] font-medium leading-[1.4] text-[var(--text-primary)]">
        {toast.message}
      </span>
      <button
        type="button"
        aria-label="Dismiss"
        onClick={() => appStore.getState().dismissToast(toast.id)}
        className="flex h-[22px] w-[22px] shrink-0 items-center justify-center rounded text-[var(--text-tertiary)] hover:bg-[var(--bg-hover)]"
      >
        <X size={13} />
      </button>
    </div>
  );
}

export function ToastStack() {
  const toasts = useAppStore((state) => state.toasts);
  return (
    <div
      aria-live="polite"
      aria-atomic="false"
      className="pointer-events-none fixed bottom-8 right-4 z-[1000] flex max-w-[360px] flex-col-reverse gap-2"
    >
      {toasts.map((toast) => (
        <ToastCard key={toast.id} toast={toast} />
      ))}
    </div>
  );
}
