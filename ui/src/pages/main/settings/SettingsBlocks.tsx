// The building blocks of every Settings tab: section titles, cards, rows,
// dividers and the switch.

import type { LucideIcon } from 'lucide-react';
import { BRAND } from '../../../lib/color';

export function SettingsSectionTitle({ label }: { label: string }) {
  return (
    <h2 className="mb-4 mt-8 text-[11px] font-semibold uppercase tracking-[1px] text-[var(--text-secondary)] opacity-80">
      {label}
    </h2>
  );
}

export function SettingsCard({ children }: { children: React.ReactNode }) {
  return (
    <div className="overflow-hidden rounded-[var(--card-radius)] border border-[var(--border-subtle)] bg-[var(--bg-secondary)] shadow-[var(--shadow-sm)]">
      {children}
    </div>
  );
}

export function SettingsRow({
  icon: Icon,
  label,
  description,
  control,
  fullWidth = false,
}: {
  icon: LucideIcon;
  label: string;
  description: React.ReactNode;
  control: React.ReactNode;
  fullWidth?: boolean;
}) {
  return (
    <div role="group" aria-label={label} className="px-5 py-4">
      <div className="flex items-center">
        <Icon size={17} className="shrink-0 text-[var(--text-tertiary)]" />
        <div className="ml-3.5 min-w-0 flex-1">
          <p className="text-[13px] font-semibold text-[var(--text-primary)]">{label}</p>
          <p className="mt-[3px] text-[12px] text-[var(--text-tertiary)]">{description}</p>
        </div>
        {!fullWidth && <div className="ml-4 shrink-0">{control}</div>}
      </div>
      {fullWidth && <div className="ml-[31px] mt-3">{control}</div>}
    </div>
  );
}

export function SettingsDivider() {
  return <div className="mx-5 h-px bg-[var(--border-color)] opacity-50" />;
}

export function SettingsSwitch({
  checked,
  onChange,
  label,
}: {
  checked: boolean;
  onChange: (checked: boolean) => void;
  label?: string;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      onClick={() => onChange(!checked)}
      className="relative h-5 w-9 shrink-0 rounded-full"
      style={{
        background: checked ? BRAND : 'transparent',
        border: checked ? 'none' : '1.5px solid var(--text-tertiary)',
      }}
    >
      <span
        className="absolute top-1/2 h-3.5 w-3.5 -translate-y-1/2 rounded-full transition-[left] duration-200"
        style={{
          left: checked ? 19 : 2,
          background: checked ? '#fff' : 'var(--text-tertiary)',
        }}
      />
    </button>
  );
}

/** Outlined button of the Settings rows ("Open folder", "Clear history"). */
export const quietButton =
  'whitespace-nowrap rounded-lg border border-[var(--border-subtle)] bg-[var(--bg-hover)] px-3.5 py-1.5 text-[12px] font-medium text-[var(--text-secondary)]';
