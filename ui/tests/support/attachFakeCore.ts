// The fake core behind the real bridge in jsdom, answering the start-up
// commands; each test scripts the rest.

import '../../src/bridge';
import { FakeCore, withStartupReplies, type WindowLabel } from './fakeCore';

/** The page is the main window's unless the test names another. */
export function attachFakeCore(window_?: WindowLabel): FakeCore {
  return withStartupReplies(new FakeCore(window, window_).attach());
}

/** Lets every reply and event already under way reach the page. */
export const settle = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
