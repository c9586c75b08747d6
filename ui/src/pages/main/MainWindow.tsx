// The main window's root: starts the store's loads and event buses and draws
// the frameless window's own title bar above the view area.

import { useEffect, type MouseEvent, type ReactNode } from 'react';
import { Minus, Square, X } from 'lucide-react';
import { windowHandle } from '../../bridge';
import { Logo } from '../../components/Logo';
import { startMainWindow } from '../../store/eventBuses';
import { appStore } from '../pageStore';

const thisWindow = windowHandle();

const ignoreFailure = (operation: () => Promise<unknown>) => () =>
  void operation().catch((error) => console.error('Window operation failed:', error));

function startDragging(event: MouseEvent) {
  if (event.button !== 0 || event.target !== event.currentTarget) return;
  if (event.detail === 2) ignoreFailure(thisWindow.toggleMaximize)();
  else ignoreFailure(thisWindow.startDragging)();
}

function WindowButton(props: { label: string; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      aria-label={props.label}
      title={props.label}
      onClick={props.onClick}
      className="flex h-full w-11 items-center justify-center text-[var(--text-secondary)] transition-fast hover:bg-[var(--bg-hover)]"
    >
      {props.children}
    </button>
  );
}

export function MainWindow() {
  useEffect(() => startMainWindow(appStore), []);

  return (
    <div className="flex h-full flex-col">
      <header
        data-qs-drag-region
        onMouseDown={startDragging}
        className="flex h-10 shrink-0 select-none items-center justify-between border-b border-[var(--border-subtle)] bg-[var(--bg-secondary)] pl-4"
      >
        <Logo height={20} />
        <div className="flex h-full">
          <WindowButton label="Minimize" onClick={ignoreFailure(thisWindow.minimize)}>
            <Minus size={14} />
          </WindowButton>
          <WindowButton label="Maximize" onClick={ignoreFailure(thisWindow.toggleMaximize)}>
            <Square size={12} />
          </WindowButton>
          <WindowButton label="Close" onClick={ignoreFailure(thisWindow.hide)}>
            <X size={14} />
          </WindowButton>
        </div>
      </header>
      <main className="page-enter flex-1 overflow-auto" />
    </div>
  );
}
