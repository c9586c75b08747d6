import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HotkeyCapture } from '../../../src/pages/main/settings/HotkeyCapture';
import { SettingsView } from '../../../src/pages/main/settings/SettingsView';
import { appStore } from '../../../src/pages/pageStore';
import { attachFakeCore, settle } from '../../support/attachFakeCore';
import type { FakeCore } from '../../support/fakeCore';

const flush = () => act(settle);

describe('HotkeyCapture', () => {
  const onSave = vi.fn<(hotkey: string) => Promise<unknown>>();
  beforeEach(() => onSave.mockReset().mockResolvedValue(undefined));
  const box = () => screen.getByRole('textbox', { name: 'Hotkey' });
  const press = (key: string, modifiers: Partial<KeyboardEventInit> = {}) =>
    fireEvent.keyDown(box(), { key, ...modifiers });

  it('ignores lone modifiers, shows the captured caps and saves them', async () => {
    render(<HotkeyCapture value="Ctrl+K" onSave={onSave} />);
    fireEvent.click(box());
    for (const key of ['Control', 'Shift', 'Alt', 'Meta']) press(key, { ctrlKey: true });
    expect(box()).toHaveTextContent('Press a key…');
    expect(screen.getByTitle('Save')).toBeDisabled();
    press('k', { ctrlKey: true, shiftKey: true });
    expect(
      within(box())
        .getAllByText(/^(Ctrl|Shift|K)$/)
        .map((cap) => cap.textContent),
    ).toEqual(['Ctrl', 'Shift', 'K']);
    fireEvent.click(screen.getByTitle('Save'));
    await flush();
    expect(onSave).toHaveBeenCalledWith('Ctrl+Shift+K');
    expect(screen.getByTitle('Edit')).toBeInTheDocument();
  });

  it('Escape cancels a capture without saving; blur cancels only an empty one', () => {
    render(<HotkeyCapture value="Ctrl+K" onSave={onSave} />);
    fireEvent.click(box());
    press('j', { ctrlKey: true });
    press('Escape');
    expect(screen.getByTitle('Edit')).toBeInTheDocument();
    fireEvent.click(box());
    press('j', { altKey: true });
    fireEvent.blur(box());
    expect(screen.getByTitle('Save')).toBeEnabled();
    fireEvent.click(screen.getByTitle('Cancel'));
    fireEvent.click(box());
    fireEvent.blur(box());
    expect(screen.getByTitle('Edit')).toBeInTheDocument();
    expect(onSave).not.toHaveBeenCalled();
  });

  it.each([
    [
      'the core’s text',
      'Backup hotkey must differ from primary',
      'Backup hotkey must differ from primary',
    ],
    ['a fallback', new Error('x'), "Couldn't bind that hotkey"],
  ])('a refused save shows %s and keeps the capture', async (_case, refusal, shown) => {
    const refuse = async () => {
      throw refusal;
    };
    render(<HotkeyCapture value="Ctrl+K" onSave={refuse} />);
    fireEvent.click(box());
    press('F9', { ctrlKey: true });
    fireEvent.click(screen.getByTitle('Save'));
    await flush();
    expect(screen.getByText(shown)).toBeInTheDocument();
    expect(box()).toHaveTextContent('F9');
    expect(screen.getByTitle('Save')).toBeEnabled();
  });

  it.each([
    ['k', {}, 'Add Ctrl, Alt, Shift or Win: K alone would be taken from every app'],
    ['F5', {}, 'Add Ctrl, Alt, Shift or Win: F5 alone would be taken from every app'],
    [
      'K',
      { shiftKey: true },
      'Add Ctrl, Alt or Win: Shift+K would be taken from typing in every app',
    ],
    [
      ' ',
      { shiftKey: true },
      'Add Ctrl, Alt or Win: Shift+Space would be taken from typing in every app',
    ],
  ])('refuses %j with %j before anything is saved', (key, modifiers, shown) => {
    render(<HotkeyCapture value="Ctrl+K" onSave={onSave} />);
    fireEvent.click(box());
    press('j', { ctrlKey: true });
    press(key, modifiers);
    expect(screen.getByText(shown)).toBeInTheDocument();
    expect(box()).toHaveTextContent('Press a key…');
    expect(screen.getByTitle('Save')).toBeDisabled();
    press('F5', { shiftKey: true });
    expect(screen.queryByText(shown)).not.toBeInTheDocument();
    expect(screen.getByTitle('Save')).toBeEnabled();
    expect(onSave).not.toHaveBeenCalled();
  });

  it('offers Clear only with a value, and clears with an empty text', async () => {
    const { rerender } = render(
      <HotkeyCapture value="" onSave={onSave} allowClear emptyLabel="None" />,
    );
    expect(screen.queryByTitle('Clear')).toBeNull();
    expect(box()).toHaveTextContent('None');
    rerender(<HotkeyCapture value="Alt+Space" onSave={onSave} allowClear />);
    fireEvent.click(screen.getByTitle('Clear'));
    await flush();
    expect(onSave).toHaveBeenCalledWith('');
  });
});

describe('Settings view', () => {
  let fake: FakeCore;
  const pristine = appStore.getState();
  beforeEach(() => {
    appStore.setState(pristine, true);
    fake = attachFakeCore()
      .reply('list_monitors', () => [
        { index: 0, name: '', width: 2560, height: 1440, is_primary: true },
        { index: 1, name: 'DELL U2720Q', width: 3840, height: 2160, is_primary: false },
      ])
      .reply('get_overlay_monitor', () => '1')
      .reply('set_overlay_monitor', () => null)
      .reply('update_settings', () => null)
      .reply('get_pending_migration', () => null)
      .reply('update_hotkeys', ({ primary, secondary }) => ({ primary, secondary }))
      .reply('clear_search_history', () => null);
  });
  afterEach(() => vi.useRealTimers());

  it('saves the backup hotkey with the primary, and clearing it sends null', async () => {
    appStore.setState({
      settings: {
        ...appStore.getState().settings,
        hotkey: 'Ctrl+K',
        hotkey_secondary: 'Alt+Space',
      },
    });
    render(<SettingsView />);
    await flush();
    const backup = within(screen.getByRole('group', { name: 'Backup Hotkey' }));
    fireEvent.click(backup.getByTitle('Clear'));
    await flush();
    expect(fake.argsOf('update_hotkeys')).toEqual([{ primary: 'Ctrl+K', secondary: null }]);
    expect(appStore.getState().settings.hotkey_secondary).toBe('');
    expect(backup.queryByTitle('Clear')).toBeNull();

    const search = within(screen.getByRole('group', { name: 'Search Hotkey' }));
    fireEvent.click(search.getByTitle('Edit'));
    fireEvent.keyDown(search.getByRole('textbox'), { key: 'F2', ctrlKey: true });
    fireEvent.click(search.getByTitle('Save'));
    await flush();
    expect(fake.argsOf('update_hotkeys')[1]).toEqual({ primary: 'Ctrl+F2', secondary: null });
    expect(appStore.getState().settings.hotkey).toBe('Ctrl+F2');
  });

  it('lists monitors with the stored one chosen, and saves automatic as an empty text', async () => {
    render(<SettingsView />);
    await flush();
    expect(screen.getByRole('button', { name: /DELL U2720Q/ })).toHaveAttribute(
      'aria-pressed',
      'true',
    );
    expect(
      screen.getByRole('button', { name: /Display 1\s*2560 × 1440 · primary/ }),
    ).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: /Auto \(follow active window\)/ }));
    expect(fake.argsOf('set_overlay_monitor')).toEqual([{ monitor: '' }]);
  });

  it.each([
    [
      [{ index: 0, name: 'Only', width: 1, height: 1, is_primary: true }],
      'Only one display detected — overlay will use it automatically.',
    ],
    ['no monitor service', 'no monitor service'],
  ])('the monitor picker with %j reads its sentence', async (answer, text) => {
    if (typeof answer === 'string') fake.refuse('list_monitors', answer);
    else fake.reply('list_monitors', () => answer);
    render(<SettingsView />);
    await flush();
    expect(screen.getByText(text)).toBeInTheDocument();
  });

  it('the theme follows the system, light or dark, and can follow the system again', async () => {
    render(<SettingsView />);
    await flush();
    const choice = (name: string) =>
      within(screen.getByRole('group', { name: 'Theme choice' })).getByRole('button', { name });
    expect(choice('Follow system')).toHaveAttribute('aria-pressed', 'true');
    fireEvent.click(choice('Dark'));
    await flush();
    expect(choice('Dark')).toHaveAttribute('aria-pressed', 'true');
    fireEvent.click(choice('Follow system'));
    await flush();
    expect(fake.argsOf('update_settings')).toEqual([
      { settings: { theme: 'dark' } },
      { settings: { theme: 'system' } },
    ]);
    expect(choice('Follow system')).toHaveAttribute('aria-pressed', 'true');
  });

  it('clearing the history twice toasts twice; the mark lasts 3 seconds', async () => {
    vi.useFakeTimers();
    render(<SettingsView />);
    const button = screen.getByRole('button', { name: 'Clear history' });
    fireEvent.click(button);
    await act(() => vi.advanceTimersByTimeAsync(1));
    fireEvent.click(screen.getByRole('button', { name: 'Cleared ✓' }));
    await act(() => vi.advanceTimersByTimeAsync(2999));
    expect(screen.getByRole('button', { name: 'Cleared ✓' })).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(screen.getByRole('button', { name: 'Clear history' })).toBeInTheDocument();
    expect(appStore.getState().toasts.map((toast) => toast.message)).toEqual([
      'Search history cleared.',
      'Search history cleared.',
    ]);
  });

  it('always opens on General', async () => {
    const { unmount } = render(<SettingsView />);
    fireEvent.click(screen.getByRole('tab', { name: 'About' }));
    expect(screen.getByText('Quillstone')).toBeInTheDocument();
    unmount();
    render(<SettingsView />);
    expect(screen.getByRole('tab', { name: 'General' })).toHaveAttribute('aria-selected', 'true');
    await flush();
  });
});
