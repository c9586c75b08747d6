// Which monitor the search overlay opens on: automatic, or one of the
// monitors the core lists.

import { useState } from 'react';
import { Check, Monitor as MonitorIcon } from 'lucide-react';
import * as core from '../../../api/commands';
import { monitorsAndOverlayChoice } from '../../../api/fetchers';
import type { Monitor } from '../../../api/types';
import { useCommand } from '../../../api/useCommand';
import { BRAND } from '../../../lib/color';

interface Option {
  value: string;
  label: string;
  detail: string;
}

export function monitorOptions(monitors: Monitor[]): Option[] {
  return [
    {
      value: 'auto',
      label: 'Auto (follow active window)',
      detail: 'Opens on whichever display the app is on',
    },
    ...monitors.map((monitor) => ({
      value: String(monitor.index),
      label: monitor.name || `Display ${monitor.index + 1}`,
      detail: `${monitor.width} × ${monitor.height}${monitor.is_primary ? ' · primary' : ''}`,
    })),
  ];
}

export function OverlayMonitorPicker() {
  const [selected, setSelected] = useState('auto');
  const read = useCommand(monitorsAndOverlayChoice, {
    send: [],
    fallback: "Couldn't read monitors",
    onAnswer: ([, stored]) => setSelected(stored || 'auto'),
  });
  const save = useCommand(core.setOverlayMonitor, { fallback: "Couldn't save" });
  const monitors = read.answer?.[0] ?? [];
  const { loading } = read;
  const error = read.error ?? save.error;

  const choose = (value: string) => {
    setSelected(value);
    void save.run(value === 'auto' ? '' : value);
  };

  if (loading)
    return <p className="text-[11px] text-[var(--text-tertiary)]">Detecting monitors…</p>;
  if (error) return <p className="text-[11px] text-[#EF4444]">{error}</p>;
  if (monitors.length <= 1)
    return (
      <p className="text-[11px] text-[var(--text-tertiary)]">
        Only one display detected — overlay will use it automatically.
      </p>
    );
  return (
    <div className="flex flex-col gap-1.5">
      {monitorOptions(monitors).map((option) => {
        const current = option.value === selected;
        return (
          <button
            key={option.value}
            type="button"
            aria-pressed={current}
            onClick={() => choose(option.value)}
            className={`flex w-full items-center gap-2.5 rounded-lg border px-3 py-2 text-left ${current ? 'border-brand-blue/35 bg-brand-blue/8' : 'border-[var(--border-subtle)] bg-[var(--bg-secondary)] hover:bg-[var(--bg-hover)]'}`}
          >
            <MonitorIcon size={14} color={current ? BRAND : 'var(--text-tertiary)'} />
            <span className="min-w-0 flex-1">
              <span
                className="block text-[12px] font-semibold"
                style={{ color: current ? BRAND : 'var(--text-primary)' }}
              >
                {option.label}
              </span>
              <span className="mt-0.5 block text-[10.5px] text-[var(--text-tertiary)]">
                {option.detail}
              </span>
            </span>
            {current && <Check size={13} color={BRAND} />}
          </button>
        );
      })}
    </div>
  );
}
