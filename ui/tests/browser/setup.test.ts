// The built main window in Chromium against the fake core: the setup wizard
// from its splash to the end, model downloads that failed before the wizard
// or Home opened, a settings round trip, each model's status in Settings, and
// an update offered, downloaded with scripted progress and installed.

import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { artifacts, open } from './browserSession';

// A model list in which the text model's download failed before the page opened.
const failedModels = `.reply('get_model_status', () => [
  { key: 'embedder', label: 'Text search model', feature: 'Search by meaning', size_mb: 449,
    applies: true, loaded: false, on_disk: false, lazy: false, state: 'failed',
    error: 'download model.safetensors: request to https://models.example/x failed: the server sent nothing for 30 s',
    reason: 'The download from models.example stalled' },
  { key: 'clip', label: 'Image search model', feature: 'Find photos', size_mb: 340,
    applies: true, loaded: true, on_disk: true, lazy: false, state: 'ready', error: null },
  { key: 'captioner', label: 'Captions', feature: 'Describe images', size_mb: 1400,
    applies: false, loaded: false, on_disk: false, lazy: false, state: 'not_loaded', error: null },
  { key: 'llm', label: 'AI model', feature: 'Chat', size_mb: 2400,
    applies: false, loaded: false, on_disk: false, lazy: true, state: 'not_loaded', error: null },
])`;

describe('setup and settings', () => {
  it('runs the first-start wizard from the splash to Home', async () => {
    const { page, problems } = await open('/', {
      script: `window.__QS_FAKE_CORE__
        .reply('get_setup_completed', () => false)
        .reply('shell:dialog_open', () => '/home/me/Projects')
        .reply('set_performance_profile', () => null)
        .reply('update_settings', ({ settings }) => { window.__theme = settings.theme; return null; })
        .reply('get_settings', () => ({
          theme: window.__theme ?? 'system', hotkey: 'Ctrl+K', hotkey_secondary: '',
          launch_at_startup: false, watcher_enabled: true, model_path: null, pipeline_ready: true,
        }))
        .reply('add_folder', () => 1)
        .reply('set_setup_completed', () => null)
        .reply('get_model_status', () => ['embedder', 'clip', 'captioner', 'llm'].map((key) => ({
          key, label: key, feature: key, size_mb: 1, applies: true,
          loaded: key === 'embedder' || key === 'clip', on_disk: true, lazy: key === 'llm' || key === 'captioner',
        })))`,
    });
    await page.getByText('AI search for your files').waitFor();
    await page.getByRole('button', { name: 'Get started' }).click();
    await page.getByRole('button', { name: 'Add folder' }).click();
    await page.getByTitle('/home/me/Projects').waitFor();
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.getByRole('button', { name: /^Lite/ }).click();
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.getByRole('button', { name: 'Dark', exact: true }).click();
    expect(await page.evaluate(() => document.documentElement.className)).toContain('dark');
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.getByText('All models ready.').waitFor();
    expect(await page.getByRole('group', { name: 'AI assistant' }).count()).toBe(0);
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.getByText('Search anywhere, anytime').waitFor();
    await page.getByRole('button', { name: 'Get started' }).click();
    await page.getByRole('button', { name: 'Home' }).waitFor();
    const sent = await page.evaluate(() =>
      window.__QS_FAKE_CORE__!.calls.filter((call) =>
        [
          'set_performance_profile',
          'update_settings',
          'add_folder',
          'set_setup_completed',
        ].includes(call.cmd),
      ),
    );
    expect(sent).toEqual([
      { cmd: 'set_performance_profile', args: { profile: 'lite' } },
      { cmd: 'update_settings', args: { settings: { theme: 'dark' } } },
      { cmd: 'add_folder', args: { path: '/home/me/Projects' } },
      { cmd: 'set_setup_completed', args: { completed: true } },
    ]);
    // The reloaded settings keep the chosen theme.
    await expect
      .poll(() => page.evaluate(() => window.__QS_FAKE_CORE__!.argsOf('get_settings').length))
      .toBeGreaterThan(1);
    expect(await page.evaluate(() => document.documentElement.className)).toContain('dark');
    expect(problems).toEqual([]);
    await page.context().close();
  });

  it('shows a download that failed before the models step and Home opened, with a Retry', async () => {
    const wizard = await open('/', {
      script: `window.__QS_FAKE_CORE__
        .reply('get_setup_completed', () => false)
        .reply('retry_model_download', () => null)${failedModels}`,
    });
    const { page } = wizard;
    await page.getByRole('button', { name: 'Get started' }).click();
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.getByRole('button', { name: /^Lite/ }).click();
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.getByRole('button', { name: 'Continue' }).click();
    const text = page.getByRole('group', { name: 'Text search' });
    // What happened in words; the transport's own text behind Details.
    await text.getByText('The download from models.example stalled').waitFor();
    await text.getByText('Details').click();
    await text.getByText('the server sent nothing for 30 s', { exact: false }).waitFor();
    await text.getByRole('button', { name: 'Retry' }).waitFor();
    await page.getByText("A download didn't finish", { exact: false }).waitFor();
    await page.screenshot({ path: join(artifacts, 'models-step-failed-download.png') });
    expect(wizard.problems).toEqual([]);
    await page.context().close();

    const home = await open('/', {
      script: `window.__QS_FAKE_CORE__.reply('retry_model_download', () => null)${failedModels}`,
    });
    const card = home.page.getByText('Setting up AI models');
    await card.waitFor();
    await home.page.getByText('Failed', { exact: true }).waitFor();
    await home.page.getByText('The download from models.example stalled').waitFor();
    await home.page.getByRole('button', { name: 'Retry' }).click();
    await expect
      .poll(() => home.page.evaluate(() => window.__QS_FAKE_CORE__!.argsOf('retry_model_download')))
      .toEqual([{ modelKey: 'embedder' }]);
    await home.page.screenshot({ path: join(artifacts, 'home-failed-download.png') });
    expect(home.problems).toEqual([]);
    await home.page.context().close();
  });

  it('keeps a changed setting across leaving and reopening Settings', async () => {
    const { page, problems } = await open('/', {
      script: `window.__QS_FAKE_CORE__
        .reply('update_settings', () => null)
        .reply('list_monitors', () => [])
        .reply('get_overlay_monitor', () => null)
        .reply('get_pending_migration', () => null)
        .reply('get_update_channel', () => 'stable')
        .reply('set_update_channel', () => null)`,
    });
    await page.getByRole('navigation').getByRole('button', { name: 'Settings' }).click();
    const launch = page.getByRole('switch', { name: 'Launch at startup' });
    await launch.click();
    await expect.poll(() => launch.getAttribute('aria-checked')).toBe('true');
    await page.getByRole('tab', { name: 'Updates' }).click();
    await page.getByRole('switch', { name: 'Receive beta updates' }).click();
    await page.getByRole('navigation').getByRole('button', { name: 'Home' }).click();
    await page.getByRole('navigation').getByRole('button', { name: 'Settings' }).click();
    expect(await page.getByRole('tab', { name: 'General' }).getAttribute('aria-selected')).toBe(
      'true',
    );
    expect(await launch.getAttribute('aria-checked')).toBe('true');
    const args = await page.evaluate(() => ({
      settings: window.__QS_FAKE_CORE__!.argsOf('update_settings'),
      channel: window.__QS_FAKE_CORE__!.argsOf('set_update_channel'),
    }));
    expect(args).toEqual({
      settings: [{ settings: { launch_at_startup: true } }],
      channel: [{ channel: 'beta' }],
    });
    expect(problems).toEqual([]);
    await page.context().close();
  });

  it('says in Settings what is so of each model, and why a lookup failed', async () => {
    const { page, problems } = await open('/', {
      viewport: { width: 1000, height: 700 },
      script: `const core = window.__QS_FAKE_CORE__;
        const entry = (key, label, feature, changes) => ({ key, label, feature, model: label,
          size_mb: 1000, applies: true, loaded: false, on_disk: false, lazy: false,
          state: 'not_loaded', error: null, reason: null, tiers: {}, ...changes });
        const entries = [
          entry('embedder', 'Text search', 'Search by meaning', { loaded: true, state: 'ready' }),
          entry('clip', 'Image search', 'Find photos', { state: 'failed', error: 'raw',
            reason: "Can't reach the model server at 127.0.0.1:9" }),
          entry('captioner', 'Image captions', 'Describes each image', { on_disk: true,
            reason: 'Not loaded: the app started in Performance mode' }),
          entry('reranker', 'Result ranking', 'Better order', { lazy: true }),
        ];
        core
          .reply('get_app_mode', () => 'performance')
          .reply('get_model_status', () => entries)
          .reply('get_model_info', () => { throw 'database is locked'; })
          .reply('list_monitors', () => [])
          .reply('get_overlay_monitor', () => null)
          .reply('get_pending_migration', () => null)`,
    });
    await page.getByRole('navigation').getByRole('button', { name: 'Settings' }).click();
    await page.getByRole('tab', { name: 'AI & Models' }).click();
    await page.getByText('Not loaded: the app started in Performance mode').waitFor();
    await page.getByText("Can't reach the model server at 127.0.0.1:9").waitFor();
    expect(await page.getByText('Loading…').count()).toBe(0);
    await page.screenshot({ path: join(artifacts, 'settings-ai-models.png') });
    await page.getByRole('tab', { name: 'Advanced' }).click();
    await page.getByText("Couldn't read the model: database is locked").waitFor();
    expect(await page.getByText('Loading...').count()).toBe(0);
    await page.screenshot({ path: join(artifacts, 'settings-advanced.png') });
    expect(problems.filter((text) => !text.includes('get_model_info failed'))).toEqual([]);
    await page.context().close();
  });

  it('offers an update, follows its download and installs it', async () => {
    const { page, problems } = await open('/', {
      script: `window.__QS_FAKE_CORE__
        .reply('list_monitors', () => [])
        .reply('get_overlay_monitor', () => null)
        .reply('get_pending_migration', () => null)
        .reply('get_update_channel', () => 'stable')
        .reply('shell:update_check', () => ({ version: '1.2.0', current_version: '1.0.0', body: 'Fixes' }))
        .reply('shell:update_install', () => new Promise((resolve) => {
          const core = window.__QS_FAKE_CORE__;
          const steps = [
            { event: 'Started', content_length: 4194304 },
            { event: 'Progress', chunk_length: 1048576 },
            { event: 'Progress', chunk_length: 1048576 },
          ];
          steps.forEach((step, i) => setTimeout(() => core.emit('update-download', step), 50 * (i + 1)));
          window.__finishInstall = () => {
            core.emit('update-download', { event: 'Progress', chunk_length: 2097152 });
            core.emit('update-download', { event: 'Finished' });
            resolve(null);
          };
        }))`,
    });
    await page.route('**/update/manifest.json*', (route) =>
      route.fulfill({
        json: { version: '1.2.0', severity: 'normal', notes_short: 'Faster search' },
      }),
    );
    await page.getByRole('navigation').getByRole('button', { name: 'Settings' }).click();
    await page.getByRole('tab', { name: 'Updates' }).click();
    await page.getByRole('button', { name: 'Check now' }).click();
    const toast = page.getByRole('status', { name: 'Update available' });
    await toast.getByText('Update available — v1.2.0').waitFor();
    await toast.getByText('Faster search').waitFor();
    await toast.getByRole('button', { name: 'Install now' }).click();
    await page.getByText('50% — 2.0 MB / 4.0 MB').waitFor();
    await page.evaluate(() => (window as unknown as { __finishInstall(): void }).__finishInstall());
    await page.getByText('Update ready — v1.2.0').waitFor();
    const pending = await page.evaluate(() => localStorage.getItem('quillstone:pendingWhatsNew'));
    expect(JSON.parse(pending!)).toMatchObject({ version: '1.2.0', notes_short: 'Faster search' });
    expect(problems).toEqual([]);
    await page.context().close();
  });
});
