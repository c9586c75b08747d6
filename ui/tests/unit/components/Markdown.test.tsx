import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { Markdown } from '../../../src/components/Markdown';

describe('Markdown', () => {
  it('shows raw HTML as text', () => {
    const { container } = render(
      <Markdown text={'Hello <img src=x onerror="alert(1)"> <b>bold</b>'} />,
    );
    expect(container.querySelector('img, b')).toBeNull();
    expect(container.textContent).toContain('<img src=x onerror="alert(1)">');
  });

  it('drops script addresses from links but keeps web links', () => {
    render(<Markdown text={'[bad](javascript:alert(1)) and [good](https://example.org/a)'} />);
    expect(screen.getByText('bad').getAttribute('href') ?? '').not.toMatch(/javascript/i);
    expect(screen.getByText('good')).toHaveAttribute('href', 'https://example.org/a');
  });

  it('renders the GitHub extensions', () => {
    const { container } = render(
      <Markdown text={'| a | b |\n|---|---|\n| 1 | ~~2~~ |\n\n- [x] done'} />,
    );
    expect(container.querySelector('table td del')).toHaveTextContent('2');
    expect(container.querySelector('input[type="checkbox"]')).toBeChecked();
  });
});

describe('page sources', () => {
  const sources = (folder: string): string[] =>
    readdirSync(folder).flatMap((name) => {
      const path = join(folder, name);
      return statSync(path).isDirectory() ? sources(path) : /\.tsx?$/.test(name) ? [path] : [];
    });

  it('never hand markup to the page as raw HTML', () => {
    const offenders = sources(join(import.meta.dirname, '../../../src')).filter((path) =>
      /dangerouslySetInnerHTML|\.innerHTML\s*=|insertAdjacentHTML/.test(readFileSync(path, 'utf8')),
    );
    expect(offenders).toEqual([]);
  });
});
