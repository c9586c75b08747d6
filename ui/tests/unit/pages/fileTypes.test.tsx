import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { ActiveHoursCard } from '../../../src/pages/main/index/ActiveHoursCard';
import { FileTypesPanel } from '../../../src/pages/main/index/FileTypesPanel';
import {
  CONTENT_CATEGORIES,
  countMap,
  filenameOnlyCategories,
  shownExtensions,
  toggleCategory,
} from '../../../src/pages/main/index/fileTypes';
import { appStore } from '../../../src/pages/pageStore';
import { attachFakeCore, settle } from '../../support/attachFakeCore';
import type { FakeCore } from '../../support/fakeCore';

const category = (name: string) => CONTENT_CATEGORIES.find((c) => c.name === name)!;

describe('file type rules', () => {
  it('a search shows matching extensions and hides categories without one', () => {
    const counts = countMap([]);
    const shown = Object.fromEntries(
      CONTENT_CATEGORIES.map((c) => [c.name, shownExtensions(c, counts, ' MP ', 'name')]),
    );
    expect(shown).toEqual({
      Documents: null,
      Code: null,
      'Web & Config': null,
      Images: ['bmp'],
      Audio: ['mp3'],
      Video: ['mp4'],
    });
  });

  it('sorts by most files with ties by name, or by name', () => {
    const counts = countMap([
      { extension: 'wav', count: 5, total_size_bytes: 0 },
      { extension: 'aac', count: 5, total_size_bytes: 0 },
      { extension: 'mp3', count: 9, total_size_bytes: 0 },
    ]);
    const audio = category('Audio');
    expect(shownExtensions(audio, counts, '', 'files')!.slice(0, 4)).toEqual([
      'mp3',
      'aac',
      'wav',
      'flac',
    ]);
    expect(shownExtensions(audio, counts, '', 'name')!.slice(0, 2)).toEqual(['aac', 'flac']);
  });

  it('the category pill cycles partial → all disabled → all enabled, keeping other entries', () => {
    const video = category('Video');
    const partial = ['pdf', 'mkv', 'mp4'];
    const allOff = toggleCategory(video, partial);
    expect(allOff).toEqual(['pdf', 'mkv', 'mp4', 'avi', 'mov', 'wmv', 'webm', 'flv']);
    expect(toggleCategory(video, allOff)).toEqual(['pdf']);
  });

  it('unknown extensions of the index land in Misc, after the fixed categories', () => {
    const names = (records: Parameters<typeof countMap>[0]) =>
      filenameOnlyCategories(countMap(records)).map((c) => c.name);
    expect(names([{ extension: 'pdf', count: 1, total_size_bytes: 0 }])).not.toContain('Misc');
    const withFoo = filenameOnlyCategories(
      countMap([
        { extension: 'foo', count: 2, total_size_bytes: 0 },
        { extension: '', count: 2, total_size_bytes: 0 },
        { extension: 'log', count: 2, total_size_bytes: 0 },
      ]),
    );
    expect(withFoo.at(-1)).toEqual({ name: 'Misc', extensions: ['foo'], filenameOnly: true });
  });
});

describe('File Types tab', () => {
  let fake: FakeCore;
  const pristine = appStore.getState();
  beforeEach(() => {
    appStore.setState(pristine, true);
    fake = attachFakeCore()
      .reply('get_extension_counts', () => [
        { extension: 'pdf', count: 1234, total_size_bytes: 5 * 1024 * 1024 },
        { extension: 'log', count: 1, total_size_bytes: 0 },
      ])
      .reply('get_disabled_extensions', () => ['mkv', 'mp4'])
      .reply('set_disabled_extensions', () => null);
  });

  it('shows counts on chips and switches a whole category through its pill', async () => {
    render(<FileTypesPanel />);
    await act(settle);
    const pdf = screen.getByRole('button', { name: /^\.pdf/ });
    expect(pdf).toHaveAttribute(
      'title',
      'Disabling stops indexing on next reindex; existing files stay searchable. 1234 indexed · 5.0 MB',
    );
    expect(pdf).toHaveTextContent('.pdf1234 · 5.0 MB');
    expect(
      screen.getByTitle('1 file indexed by filename only (content not extracted).'),
    ).toHaveTextContent('.log1');

    const video = within(screen.getByRole('region', { name: 'Video' }));
    fireEvent.click(video.getByText('Partial'));
    await act(settle);
    expect(video.getByText('All disabled')).toBeInTheDocument();
    fireEvent.click(video.getByText('All disabled'));
    await act(settle);
    expect(video.getByText('All enabled')).toBeInTheDocument();
    expect(fake.argsOf('set_disabled_extensions').at(-1)).toEqual({ extensions: [] });
  });

  it('a failed category switch reloads the core’s list', async () => {
    render(<FileTypesPanel />);
    await act(settle);
    fake.refuse('set_disabled_extensions', 'disk full');
    fireEvent.click(within(screen.getByRole('region', { name: 'Video' })).getByText('Partial'));
    await act(settle);
    expect(appStore.getState().disabledExtensions).toEqual(['mkv', 'mp4']);
  });
});

describe('Active hours card', () => {
  let fake: FakeCore;
  beforeEach(() => {
    fake = attachFakeCore()
      .reply('get_global_active_hours', () => ({ enabled: true, start_min: 570, end_min: 1025 }))
      .reply('set_global_active_hours', () => null);
  });

  it('shows the read window and sends all three values on each change', async () => {
    render(<ActiveHoursCard />);
    await act(settle);
    expect(screen.getByText('9:30 AM → 5:05 PM')).toBeInTheDocument();
    expect(fake.argsOf('set_global_active_hours')).toEqual([]);

    fireEvent.click(screen.getByText('Active hours'));
    const [, endMinute] = screen.getAllByRole('button', { name: 'Increase Minute' });
    fireEvent.click(endMinute!);
    fireEvent.click(screen.getAllByRole('button', { name: 'PM' })[0]!);
    fireEvent.click(screen.getByRole('switch'));
    expect(fake.argsOf('set_global_active_hours')).toEqual([
      { enabled: true, startMin: 570, endMin: 1030 },
      { enabled: true, startMin: 1290, endMin: 1030 },
      { enabled: false, startMin: 1290, endMin: 1030 },
    ]);
    expect(screen.getByText('Off')).toBeInTheDocument();
  });

  it('keeps the defaults when the window cannot be read; equal ends mean always', async () => {
    fake.refuse('get_global_active_hours', 'no database');
    render(<ActiveHoursCard />);
    await act(settle);
    expect(screen.getByText('Off')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('switch'));
    expect(screen.getByText('10 PM → 6 AM')).toBeInTheDocument();
    fireEvent.click(screen.getByText('Active hours'));
    fireEvent.click(screen.getAllByRole('button', { name: 'PM' })[1]!);
    for (let step = 0; step < 4; step++)
      fireEvent.click(screen.getAllByRole('button', { name: 'Increase Hour' })[1]!);
    expect(screen.getByText('Always (24-hour)')).toBeInTheDocument();
  });
});
