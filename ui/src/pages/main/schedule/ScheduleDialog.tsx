// Asks whether a newly picked folder is indexed now or from a later time.

import { useMemo, useRef, useState } from 'react';
import { Clock, FolderOpen, Play } from 'lucide-react';
import { Dialog, DialogClose } from '../../../components/Dialog';
import { useNow } from '../../../lib/useNow';
import {
  initialCustomTime,
  localTime,
  resolveSchedule,
  startOf,
  type ScheduleChoice,
} from './resolveSchedule';
import { TimeOfDayPicker } from './TimeOfDayPicker';
import { BRAND } from '../../../lib/color';

export interface ScheduleDialogProps {
  folderPath: string;
  onIndexNow: () => void;
  onScheduled: (timestampMs: number) => void;
  onCancel: () => void;
}

const SUBTITLE_REFRESH_MS = 30_000;

const CHOICES: { id: ScheduleChoice; label: string }[] = [
  { id: 'now', label: 'Now' },
  { id: '1h', label: 'In 1 hour' },
  { id: '4h', label: 'In 4 hours' },
  { id: 'tonight', label: 'Tonight 11 PM' },
  { id: 'morning', label: 'Tomorrow 6 AM' },
  { id: 'custom', label: 'Custom…' },
];

export function ScheduleDialog({
  folderPath,
  onIndexNow,
  onScheduled,
  onCancel,
}: ScheduleDialogProps) {
  const [choice, setChoice] = useState<ScheduleChoice>('now');
  const [custom, setCustom] = useState(() => initialCustomTime(Date.now()));
  // The start is kept from the moment of the choice, so that waiting does not move it.
  const [chosenAt, setChosenAt] = useState(Date.now);
  const schedule = useMemo(
    () => resolveSchedule(choice, chosenAt, custom),
    [choice, chosenAt, custom],
  );
  const choose = (id: ScheduleChoice) => {
    setChoice(id);
    // A click's time; the compiler takes the handler made inside the list for render code.
    // eslint-disable-next-line react-hooks/purity
    setChosenAt(Date.now());
  };
  const editCustom = (minutes: number) => {
    setCustom(minutes);
    setChosenAt(Date.now());
  };
  const button = useRef<HTMLButtonElement>(null);
  const confirm = () =>
    schedule.kind === 'now' ? onIndexNow() : onScheduled(schedule.timestampMs);

  const now = useNow(SUBTITLE_REFRESH_MS);
  const subtitle = (id: ScheduleChoice) => {
    if (id === 'now') return 'Right away';
    if (id === 'custom') return choice === 'custom' ? 'Hide picker' : 'Pick a time';
    return localTime(startOf(id, now, custom)!);
  };

  return (
    <Dialog
      label="Index this folder?"
      modal
      layer={1100}
      blur
      onDismiss={onCancel}
      onEscape={onCancel}
      onEnter={confirm}
      initialFocus={button}
      className="animate-slide-up w-full max-w-[500px] rounded-2xl border border-[var(--border-subtle)] bg-[var(--bg-secondary)] shadow-[var(--shadow-lg)]"
    >
      <div className="flex items-start gap-3 px-[26px] pb-[18px] pt-6">
        <span className="flex h-11 w-11 shrink-0 items-center justify-center rounded-[11px] border border-brand-blue/28 bg-brand-blue/12">
          <FolderOpen size={22} color={BRAND} />
        </span>
        <div className="min-w-0 flex-1">
          <h2 className="text-[17px] font-bold tracking-[-0.01em] text-[var(--text-primary)]">
            Index this folder?
          </h2>
          <p
            title={folderPath}
            className="truncate font-mono text-[12.5px] text-[var(--text-tertiary)]"
          >
            {folderPath}
          </p>
        </div>
        <DialogClose
          label="Cancel"
          onClick={onCancel}
          className="flex h-8 w-8 items-center justify-center rounded-md text-[var(--text-tertiary)] hover:bg-[var(--bg-hover)]"
        />
      </div>
      <div className="px-[26px] pb-4">
        <p className="mb-2 flex items-center gap-1 text-[10.5px] font-bold uppercase tracking-[0.7px] text-[var(--text-tertiary)]">
          <Clock size={11} />
          When
        </p>
        <div className="grid grid-cols-3 gap-1.5">
          {CHOICES.map(({ id, label }) => {
            const selected = id === choice;
            return (
              <button
                key={id}
                type="button"
                aria-pressed={selected}
                onClick={() => choose(id)}
                className={`rounded-[9px] border px-3 py-2.5 text-left ${selected ? 'border-brand-blue bg-brand-blue/12 text-brand-blue ring-[3px] ring-brand-blue/10' : 'border-[var(--border-subtle)] text-[var(--text-primary)] hover:bg-[var(--bg-hover)]'}`}
              >
                <span className="block text-[12.5px] font-semibold">{label}</span>
                <span
                  className={`block text-[10px] ${selected ? 'opacity-85' : 'text-[var(--text-tertiary)]'}`}
                >
                  {subtitle(id)}
                </span>
              </button>
            );
          })}
        </div>
        {choice === 'custom' && (
          <div className="mt-2.5 flex flex-wrap items-center gap-2 rounded-[10px] border border-brand-blue/28 bg-[var(--bg-hover)] px-3.5 py-3">
            <span className="text-[12px] font-medium text-[var(--text-secondary)]">Start at</span>
            <TimeOfDayPicker minutes={custom} onChange={editCustom} />
          </div>
        )}
      </div>
      <div className="rounded-b-2xl border-t border-[var(--border-subtle)] bg-[var(--bg-primary)] px-[26px] pb-[22px] pt-4">
        <p className="mb-3 text-center text-[12.5px] italic text-[var(--text-secondary)]">
          Index this folder {schedule.kind === 'now' ? 'now' : schedule.label.toLowerCase()} —
          auto-update keeps it current after that.
        </p>
        <button
          ref={button}
          type="button"
          onClick={confirm}
          className="flex w-full items-center justify-center gap-1.5 rounded-[11px] bg-brand-blue px-[18px] py-[13px] text-[13.5px] font-semibold text-white hover:bg-brand-blue-hover"
        >
          <Play size={13} />
          {schedule.kind === 'now' ? 'Index now' : 'Schedule it'}
        </button>
      </div>
    </Dialog>
  );
}
