// The frameless window's own title bar: mode chip, drag region, window
// buttons, and Quit (also Ctrl+Q): closing only hides the window, and without
// a tray there would be no other way out.

import { useEffect, useState, type MouseEvent, type ReactNode } from 'react';
import { Minus, Power, Square, X } from 'lucide-react';
import * as core from '../../../api/commands';
import { useCommand } from '../../../api/useCommand';
import { windowHandle } from '../../../bridge';
import { AppModeChip } from './AppModeChip';

const thisWindow = windowHandle();

const logFailure = (error: unknown) => console.error('Window operation failed:', error);

function startDragging(event: MouseEvent) {
  if (event.button !== 0) return;
  if (event.detail === 2) void thisWindow.toggleMaximize().catch(logFailure);
  else void thisWindow.startDragging().catch(logFailure);
}

function WindowButton(props: {
  label: string;
  onClick: () => void;
  danger?: boolean;
  children: ReactNode;
}) {
  const hover = props.danger
    ? 'hover:bg-[#E81123] hover:text-white'
    : 'hover:bg-[var(--bg-hover)] hover:text-[var(--text-primary)]';
  return (
    <button
      type="button"
      aria-label={props.label}
      title={props.label}
      onMouseDown={(event) => event.stopPropagation()}
      onClick={props.onClick}
      className={`flex h-10 w-11 items-center justify-center text-[var(--text-tertiary)] ${hover}`}
    >
      {props.children}
    </button>
  );
}

export function TitleBar() {
  const [maximized, setMaximized] = useState(false);
  const { run: quitApp } = useCommand(core.quitApp, { log: 'Window operation failed:' });
  const quit = () => void quitApp();
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if ((event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === 'q') {
        event.preventDefault();
        void quitApp();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [quitApp]);
  const toggleMaximize = () =>
    void thisWindow
      .toggleMaximize()
      .then(() => thisWindow.isMaximized())
      .then((answer) => setMaximized(answer === true))
      .catch(logFailure);
  return (
    <header
      data-qs-drag-region
      onMouseDown={startDragging}
      className="flex h-9 shrink-0 select-none items-center justify-between bg-[var(--bg-primary)] px-1"
    >
      <div className="pl-3">
        <AppModeChip />
      </div>
      <div className="flex">
        <WindowButton label="Quit Quillstone (Ctrl+Q)" onClick={quit}>
          <Power size={13} />
        </WindowButton>
        <WindowButton label="Minimize" onClick={() => void thisWindow.minimize().catch(logFailure)}>
          <Minus size={14} />
        </WindowButton>
        <WindowButton label={maximized ? 'Restore' : 'Maximize'} onClick={toggleMaximize}>
          <Square size={12} />
        </WindowButton>
        <WindowButton
          label="Close (Quillstone keeps running)"
          danger
          onClick={() => void thisWindow.hide().catch(logFailure)}
        >
          <X size={14} />
        </WindowButton>
      </div>
    </header>
  );
}
