// A modal question with a cancel and a confirm button; the caller shows and
// hides it. Escape cancels, Enter confirms.

import { useRef } from 'react';
import { AlertTriangle } from 'lucide-react';
import { Dialog, DialogClose } from '../../../components/Dialog';
import { BRAND, tint } from '../../../lib/color';

export interface ConfirmDialogProps {
  title: string;
  message: React.ReactNode;
  confirmLabel?: string;
  cancelLabel?: string;
  confirmKind?: 'primary' | 'danger';
  onConfirm: () => void;
  onCancel: () => void;
}

export function ConfirmDialog({
  title,
  message,
  confirmLabel = 'Confirm',
  cancelLabel = 'Cancel',
  confirmKind = 'primary',
  onConfirm,
  onCancel,
}: ConfirmDialogProps) {
  const confirmButton = useRef<HTMLButtonElement>(null);
  const accent = confirmKind === 'danger' ? '#EF4444' : BRAND;

  return (
    <Dialog
      label={title}
      modal
      layer={1200}
      blur
      onDismiss={onCancel}
      onEscape={onCancel}
      onEnter={onConfirm}
      initialFocus={confirmButton}
      className="animate-slide-up w-full max-w-[420px] rounded-[14px] border border-[var(--border-subtle)] bg-[var(--bg-secondary)] shadow-[var(--shadow-lg)]"
    >
      <div className="flex items-start gap-3 px-6 pb-3.5 pt-[22px]">
        <div
          className="flex h-9 w-9 shrink-0 items-center justify-center rounded-[9px] border"
          style={{
            background: `${tint(accent, 0.122)}`,
            borderColor: `${tint(accent, 0.251)}`,
            color: accent,
          }}
        >
          <AlertTriangle size={18} />
        </div>
        <h2 className="flex-1 self-center text-[15px] font-bold tracking-[-0.01em] text-[var(--text-primary)]">
          {title}
        </h2>
        <DialogClose
          label="Cancel"
          onClick={onCancel}
          className="flex h-[30px] w-[30px] items-center justify-center rounded-md text-[var(--text-tertiary)] hover:bg-[var(--bg-hover)]"
        />
      </div>
      <div className="px-6 pb-[18px] text-[13px] leading-[1.55] text-[var(--text-secondary)]">
        {message}
      </div>
      <div className="flex justify-end gap-2 border-t border-[var(--border-subtle)] px-5 pb-5 pt-3.5">
        <button
          type="button"
          onClick={onCancel}
          className="min-w-[92px] rounded-lg border border-[var(--border-subtle)] bg-[var(--bg-hover)] px-[18px] py-[9px] text-[12.5px] font-semibold text-[var(--text-secondary)] hover:bg-[var(--bg-active)]"
        >
          {cancelLabel}
        </button>
        <button
          ref={confirmButton}
          type="button"
          onClick={onConfirm}
          className="min-w-[92px] rounded-lg px-[18px] py-[9px] text-[12.5px] font-semibold text-white hover:brightness-[0.92]"
          style={{ background: accent }}
        >
          {confirmLabel}
        </button>
      </div>
    </Dialog>
  );
}
