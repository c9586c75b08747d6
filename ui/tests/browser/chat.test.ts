// The overlay's chat in Chromium against the fake core: a question whose
// scripted answer streams in with citations, sources and follow-ups.

import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { artifacts, open } from './browserSession';

/** Answers every question with citations, four tokens and a completion. */
const coreScript = `
  const core = window.__QS_FAKE_CORE__;
  core.reply('qa_query', ({ qaId }) => {
    const steps = [
      ['qa-citations', { qa_id: qaId, citations: [
        { n: 1, file_path: '/docs/budget.pdf', filename: 'budget.pdf', snippet: 'Q4 grows by 12%' },
        { n: 2, file_path: '/docs/plan.md', filename: 'plan.md', snippet: 'Hiring plan' },
      ] }],
      ['qa-token', { qa_id: qaId, token: 'The **Q4 budget** grows ' }],
      ['qa-token', { qa_id: qaId, token: 'by 12% [1], ' }],
      ['qa-token', { qa_id: qaId, token: 'mostly for hiring [2].' }],
      ['qa-complete', { qa_id: qaId }],
    ];
    steps.forEach(([name, payload], index) => setTimeout(() => core.emit(name, payload), 60 * (index + 1)));
    return null;
  });
  core.reply('suggest_followups', () => ['Which teams grow?', 'What about Q1?']);
  core.reply('open_file', () => null);
`;

describe('chat', () => {
  it('streams a scripted answer with citation chips, sources and follow-ups', async () => {
    const { page, problems } = await open('/search.html', {
      script: coreScript,
      viewport: { width: 1520, height: 900 },
    });
    await page.getByRole('button', { name: 'Open AI chat' }).click();
    const chat = page.getByRole('complementary', { name: 'AI chat' });
    const box = chat.getByRole('textbox', { name: 'Message' });
    await box.fill('How does the Q4 budget change?');
    await box.press('Enter');
    await chat.getByText('Which teams grow?').waitFor();

    const answer = chat.locator('.qs-answer');
    expect(await answer.innerText()).toMatch(
      /The Q4 budget grows by 12%\s*1\s*, mostly for hiring\s*2\s*\./,
    );
    const chip = answer.getByRole('button', { name: '1', exact: true });
    expect(await chip.getAttribute('title')).toBe('budget.pdf — Q4 grows by 12%');
    await chip.click();
    const opened = await page.evaluate(() =>
      window
        .__QS_FAKE_CORE__!.calls.filter((call) => call.cmd === 'open_file')
        .map((call) => call.args),
    );
    expect(opened).toEqual([{ path: '/docs/budget.pdf' }]);
    expect(await chat.getByLabel('Sources').getByRole('button').count()).toBe(2);
    expect(await chat.getByRole('tab').first().textContent()).toContain(
      'How does the Q4 budget change?',
    );
    await page.screenshot({ path: join(artifacts, 'overlay-chat.png') });
    expect(problems).toEqual([]);
    await page.context().close();
  });
});
