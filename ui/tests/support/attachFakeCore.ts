// The fake core behind the real bridge in jsdom, answering the start-up
// commands; each test scripts the rest.

import '../../src/bridge';
import { FakeCore, withStartupReplies } from './fakeCore';

export function attachFakeCore(): FakeCore {
  return withStartupReplies(new FakeCore(window).attach());
}

/** Lets every reply and event already under way reach the page. */
export const settle = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
