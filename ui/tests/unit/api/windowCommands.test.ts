import { describe, expect, it } from 'vitest';
import * as core from '../../../src/api/commands';
import { attachFakeCore } from '../../support/attachFakeCore';
import type { WindowLabel } from '../../support/fakeCore';

// The fake core refuses what the page's window may not call, as the shell does,
// so that a page test fails when its page sends a command outside its list.
describe('window allow-lists', () => {
  it.each<[WindowLabel, string, () => Promise<unknown>, boolean]>([
    ['main', 'add_folder', () => core.addFolder('/d'), true],
    ['search', 'get_search_history', () => core.getSearchHistory(), true],
    ['search', 'add_folder', () => core.addFolder('/d'), false],
    ['tray-popup', 'pause_indexing', () => core.pauseIndexing(), true],
    ['tray-popup', 'get_search_history', () => core.getSearchHistory(), false],
  ])('%s window calling %s', async (window, cmd, call, allowed) => {
    const fake = attachFakeCore(window).reply(cmd, () => 'done');
    if (allowed) {
      await expect(call()).resolves.toBe('done');
    } else {
      await expect(call()).rejects.toBe(`Command ${cmd} is not allowed in the ${window} window`);
    }
    expect(fake.argsOf(cmd)).toHaveLength(1);
  });
});
