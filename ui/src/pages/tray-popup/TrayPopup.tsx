// The tray popup's root: its card, pinned to the bottom of the small window.

import { Logo } from '../../components/Logo';

export function TrayPopup() {
  return (
    <section
      aria-label="Quillstone Tray"
      className="animate-slide-up w-full rounded-[var(--card-radius)] border border-[var(--border-subtle)] bg-[var(--bg-secondary)] p-3 shadow-[var(--shadow-lg)]"
    >
      <Logo height={18} />
    </section>
  );
}
