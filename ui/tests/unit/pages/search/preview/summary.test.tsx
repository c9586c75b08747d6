import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SearchResult } from '../../../../../src/api/types';
import { SummaryBox } from '../../../../../src/pages/search/preview/SummaryBox';
import { imageCaption, summarySkipped } from '../../../../../src/pages/search/preview/summaryRules';
import {
  CANCELLED_RETRY_MS,
  MAX_CANCELLED_RETRIES,
  SUMMARY_DELAY_MS,
  SUMMARY_WATCHDOG_MS,
} from '../../../../../src/pages/search/preview/useSummary';
import { attachFakeCore } from '../../../../support/attachFakeCore';
import type { FakeCore } from '../../../../support/fakeCore';

const file = (file_path: string, extension: string) => ({
  file_path,
  filename: file_path.split('/').pop()!,
  extension,
});

describe('which files get a summary', () => {
  it.each([
    [file('/a/report.pdf', 'pdf'), true, false, false],
    [file('/a/song.mp3', 'mp3'), true, false, true],
    [file('/a/node_modules/x/index.js', 'js'), true, false, true],
    [file('/a/app.min.js', 'js'), true, false, true],
    [file('/a/node_modules/x/logo.png', 'png'), true, false, false],
    [file('/a/report.pdf', 'pdf'), false, false, true],
    [file('/a/report.pdf', 'pdf'), true, true, true],
    [file('/a/photo.jpg', 'jpg'), false, true, false],
  ])('%j (summaries %s, lite %s) skipped: %s', (target, on, lite, expected) => {
    expect(summarySkipped(target, on, lite)).toBe(expected);
  });

  it.each([
    ['AI description: A dog on a beach. OCR text: SALE', 'A dog on a beach.'],
    ['Image: x.jpg\nai DESCRIPTION:\n  Two cats\nTranscript: none', 'Two cats'],
    ['AI description: ... ', null],
    ['AI description: ok', null],
    ['no caption here', null],
  ])('caption of %j is %j', (text, expected) => {
    expect(imageCaption(text)).toBe(expected);
  });
});

describe('SummaryBox', () => {
  let fake: FakeCore;
  const replies: { resolve: (text: string) => void; reject: (error: string) => void }[] = [];
  const result = (file_id: number) =>
    ({ file_id, ...file(`/docs/f${file_id}.pdf`, 'pdf'), chunk_text: '' }) as SearchResult;
  const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

  beforeEach(() => {
    vi.useFakeTimers();
    replies.length = 0;
    fake = attachFakeCore('search').reply(
      'summarize_file',
      () => new Promise((resolve, reject) => replies.push({ resolve, reject })),
    );
  });
  afterEach(() => vi.useRealTimers());

  it('asks once the selection rests, and a long request only stops its spinner', async () => {
    const { rerender } = render(<SummaryBox result={result(1)} />);
    rerender(<SummaryBox result={result(2)} />);
    await advance(SUMMARY_DELAY_MS);
    expect(fake.argsOf('summarize_file')).toEqual([{ fileId: 2, forceRegenerate: false }]);
    expect(screen.getByLabelText('AI Summary')).toHaveTextContent('generating…');
    await advance(SUMMARY_WATCHDOG_MS + SUMMARY_DELAY_MS * 2);
    // Never a second request while the core still works on the first.
    expect(fake.argsOf('summarize_file')).toHaveLength(1);
    expect(screen.queryByLabelText('AI Summary')).toBeNull();
    await act(async () => replies[0].resolve('  A short report.  '));
    expect(screen.getByLabelText('AI Summary')).toHaveTextContent('AI Summary: A short report.');
  });

  it('retries a cancelled summary a few times while the window has focus', async () => {
    const focused = vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    render(<SummaryBox result={result(3)} />);
    for (let attempt = 0; attempt <= MAX_CANCELLED_RETRIES; attempt++) {
      await advance(SUMMARY_DELAY_MS);
      await act(async () => replies[attempt].reject('cancelled'));
      await advance(CANCELLED_RETRY_MS);
    }
    await advance(10 * CANCELLED_RETRY_MS);
    expect(fake.argsOf('summarize_file')).toHaveLength(MAX_CANCELLED_RETRIES + 1);

    focused.mockReturnValue(false);
    document.body.innerHTML = '';
    render(<SummaryBox result={result(4)} />);
    await advance(SUMMARY_DELAY_MS);
    await act(async () => replies.at(-1)!.reject('cancelled'));
    await advance(10 * CANCELLED_RETRY_MS);
    expect(fake.argsOf('summarize_file').filter((args) => args.fileId === 4)).toHaveLength(1);
  });

  it('says it is paused in a blocking mode and hides on other errors', async () => {
    render(<SummaryBox result={result(5)} />);
    await advance(SUMMARY_DELAY_MS);
    await act(async () => replies[0].reject('mode_blocked:performance'));
    expect(screen.getByLabelText('AI Summary')).toHaveTextContent(
      'Resume Quillstone to generate a summary.',
    );
    document.body.innerHTML = '';
    render(<SummaryBox result={result(6)} />);
    await advance(SUMMARY_DELAY_MS);
    await act(async () => replies[1].reject('model missing'));
    expect(screen.queryByLabelText('AI Summary')).toBeNull();
  });

  it('shows an image caption without asking, and stays dismissed for the page', async () => {
    const image = {
      ...result(7),
      ...file('/p/cat.jpg', 'jpg'),
      chunk_text: 'AI description: A cat asleep.',
    };
    const { rerender } = render(<SummaryBox result={image} />);
    expect(screen.getByLabelText('AI Caption')).toHaveTextContent('A cat asleep.');
    act(() => screen.getByRole('button', { name: 'Dismiss' }).click());
    rerender(<SummaryBox result={result(8)} />);
    await advance(SUMMARY_DELAY_MS);
    rerender(<SummaryBox result={image} />);
    expect(screen.queryByLabelText('AI Caption')).toBeNull();
    await advance(SUMMARY_DELAY_MS);
    // The document asked; the image never did.
    expect(fake.argsOf('summarize_file').map((args) => args.fileId)).toEqual([8]);
  });
});
