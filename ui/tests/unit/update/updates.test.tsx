import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  WhatsNewDialog,
  LAST_SEEN_KEY,
  whatsNewFor,
} from '../../../src/pages/main/banners/WhatsNewDialog';
import { UpdatePrompt } from '../../../src/update/UpdatePrompt';
import {
  PENDING_WHATS_NEW_KEY,
  announceUpdate,
  checkForUpdate,
  installUpdate,
  manifestExtrasUrl,
  readExtras,
  readUpdateChannel,
  type UpdateCheckResult,
} from '../../../src/update/updateClient';
import {
  initialPromptState,
  promptView,
  updatePromptReducer,
  type UpdatePromptAction,
} from '../../../src/update/updatePromptState';
import { attachFakeCore, settle } from '../../support/attachFakeCore';
import type { FakeCore } from '../../support/fakeCore';

const result = (
  severity: 'normal' | 'critical' = 'normal',
  version = '1.2.0',
): UpdateCheckResult => ({
  update: { version, currentVersion: '1.0.0', body: 'Fixes' },
  extras: { severity, notes_short: 'Faster search', notes_long: '# Notes\n- one' },
});

describe('update client', () => {
  it.each([
    [
      'only exact "critical" is critical',
      { severity: 'Critical' },
      { severity: 'normal', notes_short: 'body', notes_long: 'body' },
    ],
    [
      'short notes only',
      { severity: 'critical', notes_short: 'S' },
      { severity: 'critical', notes_short: 'S', notes_long: 'body' },
    ],
    [
      'null fields fall back',
      { notes_short: null, notes_long: 'L' },
      { severity: 'normal', notes_short: 'body', notes_long: 'L' },
    ],
    ['no manifest', null, { severity: 'normal', notes_short: 'body', notes_long: 'body' }],
    [
      'another version lends nothing',
      { version: '1.9.0', severity: 'critical', notes_short: 'old' },
      { severity: 'normal', notes_short: 'body', notes_long: 'body' },
    ],
    [
      'the offered version',
      { version: '2.0.0', severity: 'critical' },
      { severity: 'critical', notes_short: 'body', notes_long: 'body' },
    ],
  ])('extras: %s', (_case, manifest, extras) => {
    expect(readExtras(manifest, 'body', '2.0.0')).toEqual(extras);
  });

  it('asks the manifest with channel, platform and version in order', () => {
    expect(manifestExtrasUrl('beta', '1.0.0')).toMatch(
      /\/update\/manifest\.json\?channel=beta&platform=linux-x86_64&version=1\.0\.0$/,
    );
  });

  describe('with the shell', () => {
    let fake: FakeCore;
    beforeEach(() => {
      fake = attachFakeCore();
    });
    afterEach(() => {
      vi.unstubAllGlobals();
      vi.restoreAllMocks();
    });

    it('merges the manifest over the updater notes; a failed fetch keeps them', async () => {
      fake.reply('shell:update_check', () => ({
        version: '2.0.0',
        current_version: '1.0.0',
        body: 'B',
      }));
      const fetched = vi.fn(async () => new Response(JSON.stringify({ severity: 'critical' })));
      vi.stubGlobal('fetch', fetched);
      expect(await checkForUpdate('beta')).toEqual({
        update: { version: '2.0.0', currentVersion: '1.0.0', body: 'B' },
        extras: { severity: 'critical', notes_short: 'B', notes_long: 'B' },
      });
      expect(String(fetched.mock.calls[0])).toContain('channel=beta');
      vi.spyOn(console, 'warn').mockImplementation(() => undefined);
      vi.stubGlobal(
        'fetch',
        vi.fn(async () => {
          throw new Error('offline');
        }),
      );
      expect((await checkForUpdate())!.extras.severity).toBe('normal');
      fake.reply('shell:update_check', () => null);
      expect(await checkForUpdate()).toBeNull();
    });

    it.each([
      [
        'a known size',
        1000,
        [
          [0, 1000],
          [400, 1000],
          [1000, 1000],
          [1000, 1000],
        ],
      ],
      [
        'no size',
        null,
        [
          [0, null],
          [400, null],
          [1000, null],
          [1000, null],
        ],
      ],
    ])('reports progress with %s', async (_case, size, expected) => {
      fake.reply('shell:update_install', async () => {
        for (const event of [
          { event: 'Started', content_length: size },
          { event: 'Progress', chunk_length: 400 },
          { event: 'Progress', chunk_length: 600 },
          { event: 'Finished' },
        ])
          fake.emit('update-download', event);
        return null;
      });
      const seen: unknown[] = [];
      await installUpdate((downloaded, total) => seen.push([downloaded, total]));
      expect(seen).toEqual(expected);
    });

    it.each([
      ['beta', 'beta'],
      ['stable', 'stable'],
      ['', 'stable'],
      ['BETA', 'stable'],
      [null, 'stable'],
    ])('reads the update channel %j as %j', async (answer, channel) => {
      fake.reply('get_update_channel', () => answer);
      await expect(readUpdateChannel()).resolves.toBe(channel);
    });
  });
});

describe('update prompt states', () => {
  const run = (...actions: UpdatePromptAction[]) =>
    actions.reduce(updatePromptReducer, initialPromptState);
  const offer = (severity: 'normal' | 'critical' = 'normal'): UpdatePromptAction => ({
    type: 'offer',
    result: result(severity),
  });

  it.each([
    ['nothing at first', [], 'none'],
    ['a normal update as a toast', [offer()], 'toast'],
    ['a critical one as a dialog', [offer('critical')], 'security'],
    ['dismissed until the next offer', [offer(), { type: 'dismiss' }], 'none'],
    ['offered again after Later', [offer(), { type: 'dismiss' }, offer()], 'toast'],
    ['progress while installing', [offer(), { type: 'install' }], 'progress'],
    [
      'hidden after Restart later',
      [offer(), { type: 'install' }, { type: 'installed' }, { type: 'dismiss' }],
      'none',
    ],
  ] as [string, UpdatePromptAction[], string][])('%s', (_case, actions, view) => {
    expect(promptView(run(...actions))).toBe(view);
  });

  it('an offer during an install neither replaces it nor allows a second install', () => {
    const installing = run(offer(), { type: 'install' });
    expect(updatePromptReducer(installing, offer('critical'))).toBe(installing);
    expect(updatePromptReducer(installing, { type: 'install' })).toBe(installing);
  });
});

describe('UpdatePrompt', () => {
  let fake: FakeCore;
  beforeEach(() => {
    localStorage.clear();
    fake = attachFakeCore().reply('get_update_channel', () => 'beta');
  });
  afterEach(() => vi.restoreAllMocks());

  it('installs an announced update, keeps its notes and offers a restart', async () => {
    let finish = () => undefined as void;
    fake
      .reply('shell:update_install', () => {
        fake.emit('update-download', { event: 'Started', content_length: 2 * 1024 ** 3 });
        fake.emit('update-download', { event: 'Progress', chunk_length: 1024 ** 3 });
        return new Promise((resolve) => (finish = () => resolve(null)));
      })
      .reply('shell:restart', () => null);
    render(<UpdatePrompt />);
    act(() => announceUpdate(result()));
    expect(screen.getByText('Update available — v1.2.0')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Install now' }));
    expect(await screen.findByText('50% — 1024.0 MB / 2048.0 MB')).toBeInTheDocument();
    finish();
    expect(await screen.findByText('Update ready — v1.2.0')).toBeInTheDocument();
    expect(JSON.parse(localStorage.getItem(PENDING_WHATS_NEW_KEY)!)).toEqual({
      version: '1.2.0',
      notes_short: 'Faster search',
      notes_long: '# Notes\n- one',
      severity: 'normal',
    });
    fireEvent.click(screen.getByRole('button', { name: 'Restart now' }));
    await act(settle);
    expect(fake.argsOf('shell:restart')).toHaveLength(1);
  });

  it('shows a failed install and returns to a hidden offer on OK', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    fake.refuse('shell:update_install', 'signature mismatch');
    render(<UpdatePrompt />);
    act(() => announceUpdate(result('critical')));
    expect(screen.getByRole('dialog', { name: 'Security update available' })).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Install now' }));
    await act(settle);
    expect(screen.getByText('signature mismatch')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'OK' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(localStorage.getItem(PENDING_WHATS_NEW_KEY)).toBeNull();
  });

  it('checks 5 s after mount', async () => {
    vi.useFakeTimers();
    try {
      fake.reply('shell:update_check', () => null);
      render(<UpdatePrompt />);
      await act(() => vi.advanceTimersByTimeAsync(4999));
      expect(fake.argsOf('shell:update_check')).toHaveLength(0);
      await act(() => vi.advanceTimersByTimeAsync(1));
      expect(fake.argsOf('shell:update_check')).toHaveLength(1);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("what's new", () => {
  beforeEach(() => localStorage.clear());
  const pending = (version: string) =>
    localStorage.setItem(
      PENDING_WHATS_NEW_KEY,
      JSON.stringify({ version, notes_short: 'S', notes_long: '', severity: 'normal' }),
    );

  it.each([
    ['a first start shows nothing and records the version', null, null, null],
    ['the acknowledged version shows nothing', '2.0.0', null, null],
    ['an upgrade with its notes', '1.0.0', '2.0.0', 'S'],
    ['an upgrade with notes of another version', '1.0.0', '1.5.0', undefined],
    ['a downgrade, like an upgrade', '3.0.0', null, undefined],
  ])('%s', (_case, lastSeen, notesFor, shortNotes) => {
    if (lastSeen) localStorage.setItem(LAST_SEEN_KEY, lastSeen);
    if (notesFor) pending(notesFor);
    const shown = whatsNewFor('2.0.0');
    if (shortNotes === null) expect(shown).toBeNull();
    else expect(shown?.notes?.notes_short).toBe(shortNotes);
    expect(localStorage.getItem(LAST_SEEN_KEY)).toBe(lastSeen ?? '2.0.0');
  });

  it('dismissing by the backdrop acknowledges the version and drops the notes', async () => {
    attachFakeCore().reply('shell:app_version', () => '2.0.0');
    localStorage.setItem(LAST_SEEN_KEY, '1.0.0');
    pending('2.0.0');
    render(<WhatsNewDialog />);
    await act(settle);
    expect(screen.getByText('Quillstone v2.0.0 is here')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('dialog').parentElement!);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(localStorage.getItem(LAST_SEEN_KEY)).toBe('2.0.0');
    expect(localStorage.getItem(PENDING_WHATS_NEW_KEY)).toBeNull();
  });
});
