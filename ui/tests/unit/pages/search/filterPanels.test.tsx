import { useState } from 'react';
import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { ExcludeFilter } from '../../../../src/pages/search/ExcludeFilter';
import { SizeFilter } from '../../../../src/pages/search/SizeFilter';

function Sizes() {
  const [bounds, setBounds] = useState<[number | null, number | null]>([null, null]);
  return (
    <>
      <SizeFilter
        sizeMin={bounds[0]}
        sizeMax={bounds[1]}
        onChange={(min, max) => setBounds([min, max])}
      />
      <output data-testid="bounds">{JSON.stringify(bounds)}</output>
    </>
  );
}

function Excludes() {
  const [patterns, setPatterns] = useState<string[]>([]);
  return (
    <>
      <ExcludeFilter patterns={patterns} onChange={setPatterns} />
      <output data-testid="patterns">{JSON.stringify(patterns)}</output>
    </>
  );
}

describe('size filter', () => {
  it('keeps half-typed numbers and writes the bound in bytes', async () => {
    const user = userEvent.setup();
    render(<Sizes />);
    await user.click(screen.getByRole('button', { name: 'Size' }));
    const min = screen.getByRole('spinbutton', { name: 'Min size in MB' });
    await user.type(min, '0.5');
    expect(min).toHaveValue(0.5);
    expect(screen.getByTestId('bounds')).toHaveTextContent('[524288,null]');
    await user.clear(min);
    await user.type(min, '0');
    expect(screen.getByTestId('bounds')).toHaveTextContent('[null,null]');
    await user.click(screen.getByRole('button', { name: 'Medium (1–50 MB)' }));
    expect(min).toHaveValue(1);
    expect(screen.getByRole('spinbutton', { name: 'Max size in MB' })).toHaveValue(50);
    expect(screen.getByRole('button', { name: 'Medium (1–50 MB)' })).toHaveAttribute(
      'aria-pressed',
      'true',
    );
    expect(screen.getByRole('button', { name: /1\.0 MB – 50 MB/ })).toBeInTheDocument();
  });
});

describe('exclude filter', () => {
  it('applies the typed lines when the panel closes with Esc, and Clear empties at once', async () => {
    const user = userEvent.setup();
    render(<Excludes />);
    await user.click(screen.getByRole('button', { name: 'Exclude' }));
    await user.type(
      screen.getByRole('textbox', { name: 'Exclude patterns' }),
      ' node_modules {Enter}{Enter}.tmp',
    );
    expect(screen.getByTestId('patterns')).toHaveTextContent('[]');
    await user.keyboard('{Escape}');
    expect(screen.getByTestId('patterns')).toHaveTextContent('["node_modules",".tmp"]');
    await user.click(screen.getByRole('button', { name: 'Exclude · 2' }));
    expect(screen.getByRole('textbox', { name: 'Exclude patterns' })).toHaveValue(
      'node_modules\n.tmp',
    );
    await user.click(screen.getByRole('button', { name: 'Clear' }));
    expect(screen.getByTestId('patterns')).toHaveTextContent('[]');
    expect(screen.getByRole('dialog', { name: 'Exclude filter' })).toBeInTheDocument();
  });
});
