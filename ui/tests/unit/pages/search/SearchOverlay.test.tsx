// The overlay root in jsdom against the fake core. Each test loads the page's
// modules afresh, as a page load would, so that no store outlives its test.

import { act, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SearchResult } from '../../../../src/api/types';
import { overlayLayout } from '../../../../src/pages/search/layout';
import { attachFakeCore, settle } from '../../../support/attachFakeCore';
import type { FakeCore } from '../../../support/fakeCore';

let fake: FakeCore;

const hit = (file_id: number, filename: string) =>
  ({
    file_id,
    filename,
    extension: 'pdf',
    file_path: `/docs/${filename}`,
    chunk_text: 'Budget numbers',
    chunk_index: 0,
    size_bytes: 1000,
    modified_at: '2024-01-01T00:00:00Z',
    match_type: 'content',
    matching_chunk_count: 1,
  }) as SearchResult;

// The first load transforms the page's modules; later loads reuse them.
beforeAll(() => import('../../../../src/pages/search/SearchOverlay'), 120_000);

beforeEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
  fake = attachFakeCore('search');
  fake.reply('search', () => [hit(1, 'a.pdf'), hit(2, 'b.pdf'), hit(3, 'c.pdf')]);
  fake.reply('analyze_query', () => ({ intent: 'neutral', suggested_extensions: [] }));
  fake.reply('dismiss_overlay', () => null);
  fake.reply('cancel_active_llm_work', () => null);
  fake.reply('list_views', () => []);
  fake.reply('set_app_mode', () => 'active');
});

async function loadOverlay() {
  vi.resetModules();
  const { SearchOverlay } = await import('../../../../src/pages/search/SearchOverlay');
  const { appStore } = await import('../../../../src/pages/pageStore');
  render(<SearchOverlay />);
  await act(settle);
  return appStore;
}

const field = () => screen.getByRole('textbox', { name: 'Search' });

// A showing takes effect once the page draws again: two frames later.
async function showOverlay(payload?: { composited: boolean }) {
  act(() => fake.emit('overlay-shown', payload));
  await act(() => new Promise((resolve) => setTimeout(resolve, 60)));
  await act(settle);
}
const dismissals = () => fake.argsOf('dismiss_overlay').length;

async function searchFor(text: string) {
  const user = userEvent.setup();
  await user.type(field(), `${text}{Enter}`);
  await act(() => new Promise((resolve) => setTimeout(resolve, 10)));
  return user;
}

describe('keys and dismissal', () => {
  it('Esc dismisses; Esc in the saved-view name field does not, nor does Enter there search', async () => {
    const store = await loadOverlay();
    store.setState({ advancedFiltersOpen: true });
    const user = userEvent.setup();
    await user.type(field(), 'x{Escape}');
    expect(dismissals()).toBe(1);
    await user.click(screen.getByRole('button', { name: 'Save current' }));
    await user.type(screen.getByRole('textbox', { name: 'View name' }), '   {Enter}');
    expect(fake.argsOf('save_view')).toEqual([]);
    expect(screen.getByRole('textbox', { name: 'View name' })).toBeInTheDocument();
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('textbox', { name: 'View name' })).toBeNull();
    expect(dismissals()).toBe(1);
    expect(fake.argsOf('search')).toEqual([]);
  });

  it('Esc closes the innermost open layer first: a menu, then the help, then the overlay', async () => {
    await loadOverlay();
    const user = userEvent.setup();
    await user.click(screen.getByRole('button', { name: /Relevance/ }));
    const tip = /click an already-selected option to flip its direction/;
    expect(screen.getByText(tip)).toBeInTheDocument();
    await user.keyboard('{Escape}');
    expect(screen.queryByText(tip)).toBeNull();
    expect(dismissals()).toBe(0);
    await user.click(screen.getByRole('button', { name: 'Help' }));
    await user.click(screen.getByRole('button', { name: /Relevance/ }));
    await user.keyboard('{Escape}');
    expect(screen.getByRole('dialog', { name: 'How to use search' })).toBeInTheDocument();
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(dismissals()).toBe(0);
    await user.keyboard('{Escape}');
    expect(dismissals()).toBe(1);
  });

  it('a press and release on the bare scrim dismisses; a drag out of the card does not', async () => {
    await loadOverlay();
    const scrim = screen.getByTestId('overlay-scrim');
    fireEvent.mouseDown(field());
    fireEvent.mouseUp(scrim);
    expect(dismissals()).toBe(0);
    fireEvent.mouseDown(scrim);
    fireEvent.mouseUp(scrim);
    await vi.waitFor(() => expect(dismissals()).toBe(1));
  });

  it('↓ and ↑ move the selection within the rows', async () => {
    await loadOverlay();
    const user = await searchFor('budget');
    const selected = () =>
      within(screen.getByRole('listbox', { name: 'Results' }))
        .getAllByRole('option')
        .findIndex((row) => row.getAttribute('aria-selected') === 'true');
    expect(selected()).toBe(0);
    await user.keyboard('{ArrowDown}{ArrowDown}{ArrowDown}');
    expect(selected()).toBe(2);
    await user.keyboard('{ArrowUp}{ArrowUp}{ArrowUp}');
    expect(selected()).toBe(0);
  });

  it('? and Ctrl+/ open the help, which lists the configured hotkeys', async () => {
    fake.reply('get_settings', () => ({
      theme: 'system',
      hotkey: 'Alt+Space',
      hotkey_secondary: '',
    }));
    await loadOverlay();
    const user = userEvent.setup();
    // A question mark typed into the query is text, not a key of the overlay.
    await user.type(field(), '?');
    expect(screen.queryByRole('dialog', { name: 'How to use search' })).toBeNull();
    await user.click(document.body);
    await user.keyboard('{Control>}/{/Control}');
    const help = screen.getByRole('dialog', { name: 'How to use search' });
    expect(within(help).getByText('Alt + Space')).toBeInTheDocument();
    expect(within(help).queryByText('Toggle search overlay (backup)')).toBeNull();
    expect(within(help).getByText('Run the search')).toBeInTheDocument();
    await user.click(within(help).getByRole('button', { name: 'Close help' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('result lists', () => {
  const selected = () =>
    within(screen.getByRole('listbox', { name: 'Results' }))
      .getAllByRole('option')
      .findIndex((row) => row.getAttribute('aria-selected') === 'true');

  it('a new search selects its first result, wherever the last one was', async () => {
    await loadOverlay();
    const user = await searchFor('budget');
    await user.keyboard('{ArrowDown}{ArrowDown}');
    expect(selected()).toBe(2);
    // The next query's hits hold the file that was selected, now at the top.
    fake.reply('search', () => [hit(3, 'c.pdf'), hit(4, 'd.pdf'), hit(5, 'e.pdf')]);
    await user.clear(field());
    await searchFor('report');
    expect(selected()).toBe(0);
    fake.reply('search', () => [hit(6, 'f.pdf'), hit(3, 'c.pdf')]);
    await user.keyboard('{Enter}');
    await act(() => new Promise((resolve) => setTimeout(resolve, 10)));
    expect(selected()).toBe(0);
  });

  it('says "Searching…" until the full answer, which moves no row above the chosen one', async () => {
    const names = () =>
      within(screen.getByRole('listbox', { name: 'Results' }))
        .getAllByRole('option')
        .map((row) => within(row).getByText(/\.pdf$/).textContent);
    const quick = [hit(1, 'a.pdf'), hit(2, 'b.pdf'), hit(3, 'c.pdf')];
    const full = [hit(3, 'c.pdf'), hit(4, 'd.pdf'), hit(1, 'a.pdf'), hit(2, 'b.pdf')];
    let answerFull: (rows: SearchResult[]) => void = () => undefined;
    const searchIn = (moves: string) => async () => {
      fake.reply('search', ({ filters }) =>
        (filters as { mode: string }).mode === 'keyword'
          ? quick
          : new Promise<SearchResult[]>((resolve) => (answerFull = resolve)),
      );
      const user = await searchFor('budget');
      await act(settle);
      expect(screen.getByRole('status')).toHaveTextContent('Searching…');
      if (moves) await user.keyboard(moves);
      await act(async () => {
        answerFull(full);
        await settle();
      });
      expect(screen.queryByText('Searching…')).toBeNull();
      return user;
    };

    await loadOverlay();
    // Untouched, the full answer replaces the quick one, its first row selected.
    const user = await searchIn('')();
    expect(names()).toEqual(['c.pdf', 'd.pdf', 'a.pdf', 'b.pdf']);
    expect(selected()).toBe(0);
    // Moved to the third row: it and the rows above stay; the new file follows.
    await user.clear(field());
    await searchIn('{ArrowDown}{ArrowDown}')();
    expect(names()).toEqual(['a.pdf', 'b.pdf', 'c.pdf', 'd.pdf']);
    expect(selected()).toBe(2);
  });

  it('a second Enter while the search runs neither repeats it nor doubles a row', async () => {
    let answer: (rows: SearchResult[]) => void = () => undefined;
    fake.reply('search', () => new Promise<SearchResult[]>((resolve) => (answer = resolve)));
    await loadOverlay();
    const user = userEvent.setup();
    await user.type(field(), 'budget{Enter}{Enter}');
    await act(settle);
    // A slow search says so rather than leaving the card empty.
    expect(screen.getByText('Searching…')).toBeInTheDocument();
    expect(fake.argsOf('search')).toHaveLength(1);
    await act(async () => {
      answer([hit(1, 'a.pdf'), hit(1, 'a.pdf')]);
      await settle();
    });
    const rows = within(screen.getByRole('listbox', { name: 'Results' })).getAllByRole('option');
    expect(rows).toHaveLength(2);
  });
});

describe('command palette', () => {
  it('filters the commands and runs the highlighted one on Enter', async () => {
    fake.reply('clear_search_history', () => null);
    await loadOverlay();
    const user = userEvent.setup();
    await user.type(field(), '>');
    const commands = () => screen.getAllByRole('option').map((option) => option.textContent);
    expect(commands()).toHaveLength(5);
    await user.type(field(), 'history');
    expect(commands()).toEqual(['Clear Search HistoryRemove all recent searches']);
    await user.keyboard('{Enter}');
    await act(settle);
    expect(fake.argsOf('clear_search_history')).toHaveLength(1);
    expect(field()).toHaveValue('');
    await user.type(field(), '>zzz');
    expect(screen.getByText('No matching commands')).toBeInTheDocument();
    await user.keyboard('{Enter}');
    expect(fake.argsOf('search')).toEqual([]);
  });
});

describe('what the profile and mode allow', () => {
  it('in performance mode, AI chat and rename are shown but paused', async () => {
    fake.reply('get_app_mode', () => 'performance');
    await loadOverlay();
    await searchFor('budget');
    expect(
      screen.getByRole('button', { name: /AI chat paused — switch out of Performance/ }),
    ).toHaveAttribute('aria-disabled', 'true');
    fireEvent.contextMenu(screen.getAllByRole('option')[0]);
    const ask = screen.getByRole('menuitem', { name: 'Ask AI about this' });
    expect(ask).toHaveAttribute('title', 'Paused — switch out of Performance mode to use this');
    fireEvent.click(ask);
    expect(screen.getByRole('menu')).toBeInTheDocument();
  });

  it('on the lite profile there is no AI button and no AI item', async () => {
    fake.reply('get_performance_profile', () => ({
      profile: 'lite',
      features: { rag: true, summaries: true, rename: true, whisper: false, video: false },
    }));
    await loadOverlay();
    await searchFor('budget');
    expect(screen.queryByRole('button', { name: /AI chat/ })).toBeNull();
    fireEvent.contextMenu(screen.getAllByRole('option')[0]);
    expect(screen.queryByRole('menuitem', { name: 'Ask AI about this' })).toBeNull();
    expect(screen.queryByRole('menuitem', { name: 'Suggest better name…' })).toBeNull();
  });

  it('"Ask AI about this" opens a chat tab with the file pinned', async () => {
    const store = await loadOverlay();
    await searchFor('budget');
    fireEvent.contextMenu(screen.getAllByRole('option')[1]);
    fireEvent.click(screen.getByRole('menuitem', { name: 'Ask AI about this' }));
    expect(store.getState().chatOpen).toBe(true);
    expect(store.getState().chatTabs.map((tab) => tab.pinnedDocs)).toEqual([
      [{ fileId: 2, filename: 'b.pdf', extension: 'pdf' }],
    ]);
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('gaming mode shows the paused card, and resuming brings the search back', async () => {
    fake.reply('get_app_mode', () => 'gaming');
    await loadOverlay();
    expect(screen.getByText('Quillstone is paused')).toBeInTheDocument();
    expect(screen.queryByRole('textbox', { name: 'Search' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Resume Quillstone' }));
    await act(settle);
    expect(fake.argsOf('set_app_mode')).toEqual([{ mode: 'active' }]);
    expect(screen.getByRole('textbox', { name: 'Search' })).toBeInTheDocument();
  });

  it('a failed restart is shown on the paused card', async () => {
    fake.reply('get_app_mode', () => 'gaming');
    fake.refuse('shell:restart', 'no session bus');
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await loadOverlay();
    fireEvent.click(screen.getByRole('button', { name: 'Restart' }));
    await act(settle);
    expect(screen.getByRole('alert')).toHaveTextContent(
      "Couldn't restart automatically: no session bus. Quit from the tray and reopen Quillstone manually.",
    );
    expect(error).toHaveBeenCalledWith('[SearchOverlay] relaunch failed:', 'no session bus');
    error.mockRestore();
  });
});

describe('chips', () => {
  it('"Clear all" keeps the mode and resets every other filter', async () => {
    const store = await loadOverlay();
    act(() => {
      store.getState().setFilter('mode', 'semantic');
      store.getState().setFilter('fileTypes', ['a', 'b', 'c', 'd']);
      store.getState().setFilter('hasOcr', 'yes');
    });
    expect(screen.getByTitle('Remove .a, .b +2')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Clear all' }));
    expect(store.getState().filters).toMatchObject({
      mode: 'semantic',
      fileTypes: [],
      hasOcr: null,
    });
    expect(screen.queryByRole('button', { name: 'Clear all' })).toBeNull();
  });
});

describe('first-run tip', () => {
  it('shows on the first three page loads only, or until closed', async () => {
    const tipShown = async () => {
      await loadOverlay();
      const shown = screen.queryByText(/for help\. Try/) !== null;
      document.body.innerHTML = '';
      return shown;
    };
    expect([await tipShown(), await tipShown(), await tipShown(), await tipShown()]).toEqual([
      true,
      true,
      true,
      false,
    ]);
    localStorage.clear();
    await loadOverlay();
    fireEvent.click(screen.getByRole('button', { name: 'Close tip' }));
    expect(localStorage.getItem('qs.firstRunSeen')).toBe('1');
  });
});

describe('showings and focus', () => {
  it('each showing refocuses the input and reloads folders; losing focus stops nothing', async () => {
    const store = await loadOverlay();
    await searchFor('budget');
    const foldersBefore = fake.argsOf('get_folders').length;
    field().blur();
    await showOverlay();
    expect(field()).toHaveFocus();
    expect(field()).toHaveValue('budget');
    expect(fake.argsOf('get_folders').length).toBe(foldersBefore + 1);
    expect(store.getState().results).toHaveLength(3);
    act(() => fake.emit('window-focus-changed', false));
    expect(fake.argsOf('cancel_active_llm_work')).toHaveLength(0);
    expect(dismissals()).toBe(0);
  });

  it('without a compositor draws no scrim and shapes the window to the card alone', async () => {
    // jsdom lays nothing out: the card stands where the page would draw it.
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (
      this: Element,
    ) {
      const card = this.matches('section[aria-label="Quillstone Search"]');
      return new DOMRect(300, 96, card ? 680 : 0, card ? 120 : 0);
    });
    await loadOverlay();
    const scrim = screen.getByTestId('overlay-scrim');
    expect(scrim).toHaveAttribute('data-scrim', 'see-through');
    expect(fake.argsOf('shell:window_set_shape')).toEqual([]);
    await showOverlay({ composited: false });
    expect(scrim).toHaveAttribute('data-scrim', 'none');
    expect(scrim.style.background).toBe('transparent');
    expect(fake.argsOf('shell:window_set_shape').at(-1)).toEqual({
      surfaces: [{ x: 300, y: 96, width: 680, height: 120, radius: 0 }],
    });
    await showOverlay({ composited: true });
    expect(scrim).toHaveAttribute('data-scrim', 'see-through');
    expect(fake.argsOf('shell:window_set_shape').at(-1)).toEqual({ surfaces: null });
  });

  it('a showing selects the query at once, before the page draws again', async () => {
    await loadOverlay();
    await searchFor('budget');
    field().blur();
    act(() => fake.emit('overlay-shown', { composited: true }));
    // No frame has passed: the first key typed now replaces the query.
    expect(field()).toHaveFocus();
    const input = field() as HTMLInputElement;
    expect([input.selectionStart, input.selectionEnd]).toEqual([0, 6]);
    const user = userEvent.setup();
    await user.keyboard('n');
    expect(field()).toHaveValue('n');
  });
});

describe('layout', () => {
  it.each([
    [1200, false, 'narrow'],
    [1400, false, 'side'],
    [1472, true, 'side'],
  ] as const)('a window %i px wide: preview %s, chat %s', (width, preview, chat) => {
    const layout = overlayLayout(width);
    expect([layout.preview.visible, layout.chat.placement]).toEqual([preview, chat]);
  });
});
