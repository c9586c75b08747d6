import { act, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { DocumentContentView } from '../../../../../src/pages/search/preview/ContentViews';
import { attachFakeCore, settle } from '../../../../support/attachFakeCore';

const view = (text: string, extension: string, matchType = 'content') =>
  render(
    <DocumentContentView
      text={text}
      extension={extension}
      query="budget"
      fileId={3}
      matchType={matchType}
    />,
  );

describe('DocumentContentView', () => {
  it('shows the whole document for a file-name match', async () => {
    attachFakeCore('search').reply('get_file_chunks', () => [
      { chunk_index: 0, text: 'Part one', source_location: null },
      { chunk_index: 1, text: 'Part two on budget', source_location: null },
    ]);
    view('File: plan.docx', 'docx', 'filename');
    expect(screen.getByText('Loading content...')).toBeInTheDocument();
    await act(settle);
    expect(screen.getByText(/Part one\s+Part two on/)).toBeInTheDocument();
    expect(screen.getByText('budget').tagName).toBe('MARK');
  });

  it('keeps the header text when the document has no chunks or cannot be read', async () => {
    attachFakeCore('search').reply('get_file_chunks', () => []);
    view('File: plan.docx', 'docx', 'filename');
    await act(settle);
    expect(screen.getByText('File: plan.docx')).toBeInTheDocument();
    document.body.innerHTML = '';
    attachFakeCore('search').refuse('get_file_chunks', 'gone');
    view('File: other.docx', 'docx', 'filename');
    await act(settle);
    expect(screen.getByText('File: other.docx')).toBeInTheDocument();
  });

  it('draws slides as cards and sections only when there are several', () => {
    const mark = (kind: string, n: number) => `\uFEFF<<PAGE_BREAK:${kind}:${n}>>\uFEFF`;
    view(`${mark('slide', 1)}Intro${mark('slide', 2)}Numbers`, 'pptx');
    expect(screen.getAllByText(/^Slide \d$/).map((title) => title.textContent)).toEqual([
      'Slide 1',
      'Slide 2',
    ]);
    document.body.innerHTML = '';
    view(`One part only`, 'docx');
    expect(screen.queryByText(/^Section/)).toBeNull();
  });

  it('notes how many spreadsheet rows are left out', () => {
    view(Array.from({ length: 120 }, (_, row) => `a${row} | b`).join('\n'), 'xlsx');
    expect(screen.getAllByRole('row')).toHaveLength(100);
    expect(screen.getByText('Showing first 100 rows of 120')).toBeInTheDocument();
  });
});
