import { useState } from 'react';
import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { Dropdown, type DropdownOption } from '../../../src/components/Dropdown';

const types: DropdownOption[] = [
  { value: 'pdf', label: 'PDF', section: 'Documents', count: 1200 },
  { value: 'docx', label: 'Word', section: 'Documents', suggested: true },
  { value: 'png', label: 'PNG image', section: 'Images' },
  { value: 'jpg', label: 'JPEG image', section: 'Images' },
];

function MultiPicker(props: { selectAll?: boolean; allowCustom?: boolean; initial?: string[] }) {
  const [selected, setSelected] = useState<string[]>(props.initial ?? []);
  return (
    <>
      <Dropdown
        multi
        searchable
        label="Type"
        options={types}
        selected={selected}
        onChange={setSelected}
        selectAll={props.selectAll}
        allowCustom={props.allowCustom}
      />
      <output data-testid="chosen">{selected.join(',')}</output>
    </>
  );
}

const chosen = () => screen.getByTestId('chosen').textContent;
const panel = () => screen.getByRole('listbox');

describe('Dropdown', () => {
  it('names the selection count on the trigger and keeps the panel open while picking', async () => {
    const user = userEvent.setup();
    render(<MultiPicker />);
    await user.click(screen.getByRole('button', { name: 'Type' }));
    expect(within(panel()).getByText('Documents')).toBeInTheDocument();
    expect(within(panel()).getByText('1,200')).toBeInTheDocument();
    expect(within(panel()).getByText('SUGGESTED')).toBeInTheDocument();
    await user.click(within(panel()).getByRole('option', { name: /PNG image/ }));
    await user.click(within(panel()).getByRole('option', { name: /PDF/ }));
    expect(chosen()).toBe('png,pdf');
    expect(screen.getByRole('button', { name: /Type · 2/ })).toBeInTheDocument();
    await user.click(within(panel()).getByRole('option', { name: /PNG image/ }));
    expect(chosen()).toBe('pdf');
  });

  it('selects every option with Select All even while a search narrows the list', async () => {
    const user = userEvent.setup();
    render(<MultiPicker selectAll />);
    await user.click(screen.getByRole('button', { name: 'Type' }));
    await user.type(screen.getByPlaceholderText('Search…'), 'image');
    expect(within(panel()).queryByText('PDF')).not.toBeInTheDocument();
    await user.click(within(panel()).getByText('Select All'));
    expect(chosen()).toBe('pdf,docx,png,jpg');
    await user.click(within(panel()).getByText('Select All'));
    expect(chosen()).toBe('');
  });

  it('reads "No matches" without custom entries, and adds trimmed custom entries', async () => {
    const user = userEvent.setup();
    const { unmount } = render(<MultiPicker />);
    await user.click(screen.getByRole('button', { name: 'Type' }));
    await user.type(screen.getByPlaceholderText('Search…'), 'zzz');
    expect(within(panel()).getByText('No matches')).toBeInTheDocument();
    unmount();

    render(<MultiPicker allowCustom initial={['pdf']} />);
    await user.click(screen.getByRole('button', { name: /Type/ }));
    const add = within(panel()).getByRole('button', { name: 'Add' });
    expect(add).toBeDisabled();
    await user.type(screen.getByPlaceholderText('Add custom…'), '  md {Enter}');
    expect(chosen()).toBe('pdf,md');
    expect(screen.getByPlaceholderText('Add custom…')).toHaveValue('');
  });

  it('passes a single choice on and closes', async () => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    render(<Dropdown label="Folder" options={types} selected="jpg" onChange={onChange} />);
    const trigger = screen.getByRole('button', { name: 'JPEG image' });
    await user.click(trigger);
    await user.click(within(panel()).getByRole('option', { name: /Word/ }));
    expect(onChange).toHaveBeenCalledWith('docx');
    expect(screen.queryByRole('listbox')).not.toBeInTheDocument();
  });

  it('keeps one panel open at a time and closes on Escape and outside presses', async () => {
    const user = userEvent.setup();
    render(
      <>
        <Dropdown label="First" options={types} selected={null} onChange={() => {}} />
        <Dropdown label="Second" options={types} selected={null} onChange={() => {}} />
        <p>elsewhere</p>
      </>,
    );
    await user.click(screen.getByRole('button', { name: 'First' }));
    expect(screen.getByRole('listbox', { name: 'First' })).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Second' }));
    expect(screen.queryByRole('listbox', { name: 'First' })).not.toBeInTheDocument();
    expect(screen.getByRole('listbox', { name: 'Second' })).toBeInTheDocument();
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('listbox')).not.toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'First' }));
    await user.click(screen.getByText('elsewhere'));
    expect(screen.queryByRole('listbox')).not.toBeInTheDocument();
  });
});
