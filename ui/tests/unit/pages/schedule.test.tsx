import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ScheduleDialog } from '../../../src/pages/main/schedule/ScheduleDialog';
import {
  initialCustomTime,
  resolveSchedule,
  spin,
  type ScheduleChoice,
} from '../../../src/pages/main/schedule/resolveSchedule';
import {
  formatTimeOfDay,
  fromClock,
  toClock,
  type ClockTime,
} from '../../../src/pages/main/schedule/timeOfDay';

// The unit tests run in Europe/Berlin; these are local clock times.
const at = (day: number, hours: number, minutes = 0, seconds = 0) =>
  new Date(2026, 2, day, hours, minutes, seconds).getTime();
const noCustom: ClockTime = { hour: 1, minute: 0, pm: true };

describe('resolveSchedule', () => {
  it.each<[string, ScheduleChoice, number, ClockTime, number]>([
    ['tonight, 30 s ahead', 'tonight', at(10, 22, 59, 30), noCustom, at(10, 23)],
    ['tonight at 23:00 → next day', 'tonight', at(10, 23), noCustom, at(11, 23)],
    ['tomorrow 6 AM just after midnight', 'morning', at(10, 0, 30), noCustom, at(11, 6)],
    [
      'custom 12:00 AM is midnight',
      'custom',
      at(10, 20),
      { hour: 12, minute: 0, pm: false },
      at(11, 0),
    ],
    [
      'custom 12:30 PM is noon',
      'custom',
      at(10, 9),
      { hour: 12, minute: 30, pm: true },
      at(10, 12, 30),
    ],
    ['custom 1 PM at 14:00 → tomorrow', 'custom', at(10, 14), noCustom, at(11, 13)],
    ['one hour', '1h', at(10, 9, 7), noCustom, at(10, 10, 7)],
    ['four hours across a day', '4h', at(10, 22), noCustom, at(11, 2)],
  ])('%s', (_, choice, now, custom, start) => {
    const schedule = resolveSchedule(choice, now, fromClock(custom));
    expect(schedule).toMatchObject({ kind: 'scheduled', timestampMs: start });
  });

  it('labels a custom time by the day it falls on', () => {
    const onePm = fromClock(noCustom);
    expect(resolveSchedule('custom', at(10, 14), onePm).label).toBe('tomorrow at 1:00 PM');
    expect(resolveSchedule('custom', at(10, 9), onePm).label).toBe('today at 1:00 PM');
    expect(resolveSchedule('now', at(10, 9), onePm)).toEqual({ kind: 'now', label: 'now' });
  });

  it.each([
    [at(10, 10, 57), { hour: 12, minute: 0, pm: true }],
    [at(10, 10, 52), { hour: 11, minute: 55, pm: false }],
    [at(10, 23, 10), { hour: 12, minute: 10, pm: false }],
  ])('starts the custom picker an hour ahead on a 5-minute mark (%i)', (now, custom) => {
    expect(toClock(initialCustomTime(now))).toEqual(custom);
  });

  it.each([
    [55, 5, 0, 59, 0],
    [0, -5, 0, 59, 59],
    [12, 1, 1, 12, 1],
    [1, -1, 1, 12, 12],
    [7, 1, 1, 12, 8],
  ])('spins %i by %i within %i…%i to %i', (value, step, min, max, next) => {
    expect(spin(value, step, min, max)).toBe(next);
  });
});

describe('time of day', () => {
  it.each([
    [1320, '10 PM', '10:00 PM'],
    [360, '6 AM', '6:00 AM'],
    [570, '9:30 AM', '9:30 AM'],
    [1025, '5:05 PM', '5:05 PM'],
    [0, '12 AM', '12:00 AM'],
    [720, '12 PM', '12:00 PM'],
  ])('minute %i of the day reads %s, or %s with the minutes', (minutes, text, withMinutes) => {
    expect(formatTimeOfDay(minutes)).toBe(text);
    expect(formatTimeOfDay(minutes, { alwaysMinutes: true })).toBe(withMinutes);
  });

  it.each([
    [12, false, 0],
    [12, true, 720],
    [1, true, 780],
    [11, false, 660],
  ])('%i o’clock (pm: %s) is minute %i of the day, both ways', (hour, pm, minutes) => {
    expect(fromClock({ hour, minute: 0, pm })).toBe(minutes);
    expect(toClock(minutes)).toEqual({ hour, minute: 0, pm });
  });
});

describe('ScheduleDialog', () => {
  beforeEach(() => vi.useFakeTimers({ now: at(10, 14) }));
  afterEach(() => vi.useRealTimers());

  it('hands over the start computed at the choice, not at the press', () => {
    const onScheduled = vi.fn();
    render(
      <ScheduleDialog
        folderPath="/data/photos"
        onIndexNow={vi.fn()}
        onScheduled={onScheduled}
        onCancel={vi.fn()}
      />,
    );
    fireEvent.click(screen.getByRole('button', { name: /In 1 hour/ }));
    vi.setSystemTime(at(10, 14, 10));
    fireEvent.click(screen.getByRole('button', { name: /Schedule it/ }));
    expect(onScheduled).toHaveBeenCalledWith(at(10, 15));
  });

  it('confirms on Enter except in a time field and cancels on Escape', () => {
    const onIndexNow = vi.fn();
    const onScheduled = vi.fn();
    const onCancel = vi.fn();
    render(
      <ScheduleDialog
        folderPath="/data"
        onIndexNow={onIndexNow}
        onScheduled={onScheduled}
        onCancel={onCancel}
      />,
    );
    fireEvent.keyDown(document, { key: 'Enter' });
    expect(onIndexNow).toHaveBeenCalledTimes(1);

    fireEvent.click(screen.getByRole('button', { name: /Custom/ }));
    fireEvent.change(screen.getByRole('textbox', { name: 'Hour' }), { target: { value: '1' } });
    fireEvent.change(screen.getByRole('textbox', { name: 'Minute' }), { target: { value: '5' } });
    fireEvent.change(screen.getByRole('textbox', { name: 'Minute' }), { target: { value: '75' } });
    expect(screen.getByRole('textbox', { name: 'Minute' })).toHaveValue('05');
    fireEvent.keyDown(screen.getByRole('textbox', { name: 'Hour' }), { key: 'Enter' });
    expect(onScheduled).not.toHaveBeenCalled();
    expect(screen.getByText(/Index this folder tomorrow at 1:05 pm/)).toBeInTheDocument();
    fireEvent.keyDown(document, { key: 'Enter' });
    expect(onScheduled).toHaveBeenCalledWith(at(11, 13, 5));
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(onCancel).toHaveBeenCalledTimes(1);
  });
});
