import { fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { QaCitation } from '../../../../../src/api/types';
import { AnswerMarkdown } from '../../../../../src/pages/search/chat/AnswerMarkdown';
import { AssistantMessage } from '../../../../../src/pages/search/chat/AssistantMessage';
import {
  copyableAnswer,
  isNoDirectAnswer,
  markCitations,
  splitCitations,
} from '../../../../../src/pages/search/chat/citations';
import type { ChatMessage } from '../../../../../src/store/types';
import { attachFakeCore, settle } from '../../../../support/attachFakeCore';

const cite = (n: number): QaCitation => ({
  n,
  file_path: `/docs/f${n}.pdf`,
  filename: `f${n}.pdf`,
  snippet: `snippet ${n}`,
});
const three = [cite(1), cite(2), cite(3)];

/** The chips of the rendered answer: number and tooltip, in order. */
function chipsOf(text: string, citations = three) {
  const { container } = render(<AnswerMarkdown text={text} citations={citations} />);
  return [...container.querySelectorAll('.qs-citation-chip')].map((chip) => [
    chip.textContent,
    chip.getAttribute('title'),
    chip.parentElement?.tagName,
  ]);
}

describe('citation markers', () => {
  it.each([
    ['Grows [2].', [['2', 'f2.pdf — snippet 2', 'P']]],
    ['Unknown [7].', [['7', 'Source 7', 'P']]],
    ['Twelve [12] is one chip.', [['12', 'Source 12', 'P']]],
    ['Not [a] nor [ 1] nor [1 ].', []],
    ['**Bold [1]** text', [['1', 'f1.pdf — snippet 1', 'STRONG']]],
    ['- item [3]', [['3', 'f3.pdf — snippet 3', 'LI']]],
    ['| h [1] |\n|---|\n| cell [2] |', [['2', 'f2.pdf — snippet 2', 'TD']]],
    ['Code `x[1]` and\n\n```\ny[2]\n```', []],
  ])('%j', (text, expected) => {
    expect(chipsOf(text)).toEqual(expected);
  });

  it('shows "[n]" as written where no chip can stand', () => {
    render(<AnswerMarkdown text={'| h [1] |\n|---|\n| c |\n\n`x[2]`'} citations={three} />);
    expect(screen.getByRole('columnheader')).toHaveTextContent('h [1]');
    expect(screen.getByText('x[2]').tagName).toBe('CODE');
  });

  it('a chip opens its file; an unknown one does nothing', async () => {
    const fake = attachFakeCore('search').reply('open_file', () => null);
    render(<AnswerMarkdown text="See [2] and [9]." citations={three} />);
    fireEvent.click(screen.getByRole('button', { name: '2' }));
    fireEvent.click(screen.getByRole('button', { name: '9' }));
    await settle();
    expect(fake.argsOf('open_file')).toEqual([{ path: '/docs/f2.pdf' }]);
  });

  it('raw HTML stays text', () => {
    const { container } = render(
      <AnswerMarkdown text={'<b>bold</b> <img src=x onerror=alert(1)>'} />,
    );
    expect(container.querySelector('b, img')).toBeNull();
    expect(container.textContent).toContain('<b>bold</b>');
  });

  it('splits marked text into text and numbers', () => {
    expect(splitCitations(markCitations('a [1][22] b'))).toEqual([
      'a ',
      { cite: 1 },
      { cite: 22 },
      ' b',
    ]);
  });
});

describe('answer texts', () => {
  it('Copy drops markers and doubled spaces', () => {
    expect(copyableAnswer('  It grows [1] by 12% [2].  ')).toBe('It grows by 12% .');
  });

  it.each([
    ["I don't see that in your files.", 2, true],
    ['i do not have details', 1, true],
    ['I dont find it', 1, true],
    ["I don't see it", 0, false],
    ['I did not see it', 2, false],
  ])('%j with %i citations is a no-direct-answer: %s', (text, count, expected) => {
    expect(isNoDirectAnswer(text, count)).toBe(expected);
  });
});

describe('AssistantMessage', () => {
  const answer = (changes: Partial<ChatMessage>): ChatMessage => ({
    id: 'a-q',
    role: 'assistant',
    qaId: 'q',
    content: '',
    status: 'done',
    ...changes,
  });
  const draw = (message: ChatMessage, isLast = true) =>
    render(
      <AssistantMessage
        message={message}
        isLast={isLast}
        onRegenerate={() => undefined}
        onRefine={() => undefined}
        onFollowUp={() => undefined}
      />,
    );

  it('a done "I don\'t see" answer with sources shows the no-direct-answer box, sources and actions', () => {
    draw(answer({ content: "I don't see a budget [1].", citations: [cite(1), cite(2)] }));
    expect(screen.getByText('No direct answer in your files.')).toBeInTheDocument();
    expect(screen.getByText(/These 2 files matched semantically/)).toBeInTheDocument();
    expect(within(screen.getByLabelText('Sources')).getAllByRole('button')).toHaveLength(2);
    expect(screen.getByRole('button', { name: 'Copy' })).toBeInTheDocument();
  });

  it('while streaming the same text is plain Markdown without actions', () => {
    draw(
      answer({ status: 'streaming', content: "I don't see a budget [1].", citations: [cite(1)] }),
    );
    expect(screen.queryByText('No direct answer in your files.')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Copy' })).toBeNull();
  });

  it('offers Regenerate only under the last answer, and no actions for a blank one', () => {
    draw(answer({ content: 'Yes.' }), false);
    expect(screen.queryByRole('button', { name: 'Regenerate' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Refine' })).toBeInTheDocument();
    document.body.innerHTML = '';
    draw(answer({ content: '   ' }));
    expect(screen.queryByRole('button', { name: 'Copy' })).toBeNull();
  });

  it('a cancelled answer without text shows only the notice with Resume; an error its text', () => {
    draw(answer({ status: 'cancelled', content: '' }));
    expect(screen.getByText('Stopped before the answer was finished.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Resume' })).toBeInTheDocument();
    expect(document.querySelector('.qs-answer')).toBeNull();
    document.body.innerHTML = '';
    draw(answer({ status: 'error' }));
    expect(screen.getByRole('alert')).toHaveTextContent("Couldn't run AI Q&AUnknown error");
  });
});
