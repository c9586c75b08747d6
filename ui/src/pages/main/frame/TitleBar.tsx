// The frameless window's own title bar: mode chip, drag region, window buttons.

import { useState, type MouseEvent, type ReactNode } from 'react';
import { Minus, Square, X } from 'lucide-react';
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
        <WindowButton label="Minimize" onClick={() => void thisWindow.minimize().catch(logFailure)}>
          <Minus size={14} />
        </WindowButton>
        <WindowButton label={maximized ? 'Restore' : 'Maximize'} onClick={toggleMaximize}>
          <Square size={12} />
        </WindowButton>
        <WindowButton label="Close" danger onClick={() => void thisWindow.hide().catch(logFailure)}>
          <X size={14} />
        </WindowButton>
      </div>
    </header>
  );
}
