// Bundled and injected before the page's own scripts: the fake core that
// answers the page, reachable by the tests as `window.__QS_FAKE_CORE__`.

import { FakeCore, withStartupReplies } from '../support/fakeCore';

declare global {
  interface Window {
    __QS_FAKE_CORE__?: FakeCore;
  }
}

window.__QS_FAKE_CORE__ = withStartupReplies(new FakeCore(window).attach());
