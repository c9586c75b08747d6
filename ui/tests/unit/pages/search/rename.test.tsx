import { act, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { baseName, fullNewName, RenameDialog } from '../../../../src/pages/search/RenameDialog';
import { attachFakeCore, settle } from '../../../support/attachFakeCore';
import type { FakeCore } from '../../../support/fakeCore';

it.each([
  ['Report.PDF', 'pdf', 'Report'],
  ['archive.tar.gz', 'gz', 'archive.tar'],
  ['README', '', 'README'],
  ['notes.txt', 'md', 'notes.txt'],
])('base name of %j with %j is %j', (name, extension, expected) => {
  expect(baseName(name, extension)).toBe(expected);
});

it.each([
  ['q4-budget', 'pdf', 'q4-budget.pdf'],
  ['q4-budget.PDF', 'pdf', 'q4-budget.PDF'],
  ['README', '', 'README'],
])('full name of %j with %j is %j', (typed, extension, expected) => {
  expect(fullNewName(typed, extension)).toBe(expected);
});

describe('RenameDialog', () => {
  let fake: FakeCore;
  const onClose = vi.fn();
  const onRenamed = vi.fn();

  beforeEach(() => {
    onClose.mockReset();
    onRenamed.mockReset();
    fake = attachFakeCore('search')
      .reply('suggest_rename', () => ['q4-budget-proposal', 'budget-2024-q4'])
      .reply('rename_file', ({ newName }) => `/docs/${newName}.pdf`);
  });

  async function openDialog() {
    render(
      <RenameDialog
        open
        fileId={9}
        currentName="scan0001.PDF"
        extension="pdf"
        onClose={onClose}
        onRenamed={onRenamed}
      />,
    );
    await act(settle);
    return screen.getByRole('textbox', { name: 'New name' });
  }

  it('fills in the first suggestion and renames to a picked one', async () => {
    const field = await openDialog();
    expect(field).toHaveValue('q4-budget-proposal');
    fireEvent.click(screen.getByRole('button', { name: 'budget-2024-q4.pdf' }));
    fireEvent.click(screen.getByRole('button', { name: 'Apply' }));
    await act(settle);
    expect(fake.argsOf('rename_file')).toEqual([{ fileId: 9, newName: 'budget-2024-q4' }]);
    expect(onRenamed).toHaveBeenCalledWith('/docs/budget-2024-q4.pdf', 'budget-2024-q4.pdf');
    expect(onClose).toHaveBeenCalled();
  });

  it.each(['scan0001', '   '])('Enter with %j closes without renaming', async (typed) => {
    const field = await openDialog();
    await userEvent.clear(field);
    if (typed.trim()) await userEvent.type(field, typed);
    else fireEvent.change(field, { target: { value: typed } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await act(settle);
    expect(fake.argsOf('rename_file')).toEqual([]);
    expect(onClose).toHaveBeenCalled();
  });

  it('shows the core refusal and stays open with the typed name', async () => {
    fake.refuse('rename_file', 'A file named taken.pdf already exists');
    const field = await openDialog();
    fireEvent.change(field, { target: { value: 'taken' } });
    fireEvent.click(screen.getByRole('button', { name: 'Apply' }));
    await act(settle);
    expect(screen.getByRole('alert')).toHaveTextContent('A file named taken.pdf already exists');
    expect(field).toHaveValue('taken');
    expect(onClose).not.toHaveBeenCalled();
  });

  it('keeps the base name when there are no suggestions', async () => {
    fake.reply('suggest_rename', () => []);
    const field = await openDialog();
    expect(field).toHaveValue('scan0001');
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
