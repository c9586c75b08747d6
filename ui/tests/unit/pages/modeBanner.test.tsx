import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { AppModeBanner } from '../../../src/pages/main/banners/AppModeBanner';
import { appStore } from '../../../src/pages/pageStore';
import { attachFakeCore, settle } from '../../support/attachFakeCore';
import type { FakeCore } from '../../support/fakeCore';

describe('AppModeBanner', () => {
  let fake: FakeCore;
  beforeEach(() => {
    fake = attachFakeCore().reply('set_app_mode', ({ mode }) => mode);
  });

  it.each([
    [null, null],
    ['active', null],
    ['performance', 'Switch back to Active'],
    ['gaming', 'Resume Quillstone'],
  ] as const)('in mode %s offers %s', async (mode, back) => {
    appStore.setState({ appMode: mode });
    const { container } = render(<AppModeBanner />);
    if (!back) {
      expect(container).toBeEmptyDOMElement();
      return;
    }
    expect(screen.queryByRole('button', { name: /^Restart/ }) !== null).toBe(mode === 'gaming');
    fireEvent.click(screen.getByRole('button', { name: back }));
    await act(settle);
    expect(fake.argsOf('set_app_mode')).toEqual([{ mode: 'active' }]);
    expect(container).toBeEmptyDOMElement();
  });

  it('a failed restart shows its error with the manual advice', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    fake.refuse('shell:restart', 'no permission');
    appStore.setState({ appMode: 'gaming' });
    render(<AppModeBanner />);
    fireEvent.click(screen.getByRole('button', { name: /^Restart/ }));
    await act(settle);
    expect(
      screen.getByText(
        "Couldn't restart automatically: no permission. Quit from the tray and reopen Quillstone manually.",
      ),
    ).toBeInTheDocument();
    expect(screen.getByRole('button', { name: /^Restart$/ })).toBeEnabled();
  });

  it('without a tray the advice names Ctrl+Q instead', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    fake.refuse('shell:restart', 'no permission').reply('shell:tray_available', () => false);
    appStore.setState({ appMode: 'gaming' });
    render(<AppModeBanner />);
    fireEvent.click(screen.getByRole('button', { name: /^Restart/ }));
    await act(settle);
    expect(
      screen.getByText(/Quit with Ctrl\+Q in the Quillstone window and reopen Quillstone manually/),
    ).toBeInTheDocument();
  });
});
