// The title bar's app-mode chip and its menu for switching modes.

import { useEffect, useRef, useState, type MouseEvent } from 'react';
import { Check, Gauge, Pause, Zap, type LucideIcon } from 'lucide-react';
import type { AppMode } from '../../../api/types';
import { appModeLabels } from '../../../lib/constants';
import { appStore, useAppStore } from '../../pageStore';
import { BRAND, tint } from '../../../lib/color';

export const MODE_LOOKS: Record<AppMode, { colour: string; icon: LucideIcon }> = {
  active: { colour: 'var(--text-secondary)', icon: Gauge },
  performance: { colour: BRAND, icon: Zap },
  gaming: { colour: '#F5A524', icon: Pause },
};
const MODES: AppMode[] = ['active', 'performance', 'gaming'];

export function AppModeChip() {
  const mode = useAppStore((state) => state.appMode);
  const hotkey = useAppStore((state) => state.modeToggleHotkey);
  const [open, setOpen] = useState(false);
  const [hover, setHover] = useState(false);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onPress = (event: globalThis.MouseEvent) => {
      if (!box.current?.contains(event.target as Node)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setOpen(false);
    };
    document.addEventListener('mousedown', onPress);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onPress);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);

  if (!mode) return null;
  const { colour, icon: Icon } = MODE_LOOKS[mode];
  const tinted = mode !== 'active';
  const choose = (chosen: AppMode) => {
    setOpen(false);
    if (chosen !== mode) void appStore.getState().setAppModeAction(chosen);
  };
  const stop = (event: MouseEvent) => event.stopPropagation();

  return (
    <div ref={box} className="relative" onMouseDown={stop} onDoubleClick={stop}>
      <button
        type="button"
        title={`${appModeLabels[mode]} mode — click to switch`}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((wasOpen) => !wasOpen)}
        onMouseEnter={() => setHover(true)}
        onMouseLeave={() => setHover(false)}
        className="flex items-center gap-1.5 rounded-full border py-1 pl-2 pr-2.5 text-[11px] font-semibold tracking-[0.2px]"
        style={{
          color: colour,
          background: tinted
            ? `${colour}${hover ? '26' : '1A'}`
            : hover
              ? 'var(--bg-hover)'
              : 'transparent',
          borderColor: tinted ? `${tint(colour, 0.333)}` : 'var(--border-subtle)',
        }}
      >
        <Icon size={12} />
        {appModeLabels[mode]}
      </button>
      {open && (
        <div
          role="menu"
          className="absolute left-0 top-full z-[10000] mt-1.5 min-w-[180px] rounded-[10px] border border-[var(--border-color)] bg-[var(--bg-secondary)] p-1 shadow-[var(--shadow-md)]"
        >
          {MODES.map((option) => {
            const look = MODE_LOOKS[option];
            const current = option === mode;
            return (
              <button
                key={option}
                type="button"
                role="menuitemradio"
                aria-checked={current}
                onClick={() => choose(option)}
                className={`flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left text-[12px] text-[var(--text-primary)] hover:bg-[var(--bg-hover)] ${current ? 'font-semibold' : 'font-medium'}`}
              >
                <look.icon size={13} color={look.colour} />
                <span className="flex-1">{appModeLabels[option]}</span>
                {current && <Check size={13} color="var(--text-secondary)" />}
              </button>
            );
          })}
          <div className="mt-1 border-t border-[var(--border-subtle)] px-2 pb-1 pt-1.5 text-[10px] text-[var(--text-tertiary)]">
            Tip: cycle with <span className="font-mono">{hotkey}</span>
          </div>
        </div>
      )}
    </div>
  );
}
