// The main window's own subscriptions to the core, beside the store's buses:
// progress, model readiness, watcher activity and settings changes.

import * as core from '../../api/commands';
import { onIndexingProgress, onModelStatus, onWatcherEvent } from '../../api/events';
import { listen } from '../../bridge';
import type { AppStore } from '../../store/types';

const FINISHED_STAGES = new Set(['complete', 'stopped', 'error']);

/** Starts following the core; the returned function stops every listener. */
export function followCore(store: AppStore): () => void {
  let stopped = false;
  const stops: (() => void)[] = [];
  const keep = (registration: Promise<() => void>) =>
    void registration.then(
      (stop) => (stopped ? stop() : stops.push(stop)),
      (error) => console.error('Event listener failed:', error),
    );
  const state = () => store.getState();
  // The watcher starts after the models load and follows every folder change,
  // so its state is read again then: once at mount would keep "inactive".
  const refreshWatcher = () =>
    core.getWatcherStatus().then(
      (status) => !stopped && state().setWatcherActive(status.active),
      () => undefined,
    );
  const reloadLibrary = () => {
    void state().loadStats();
    void state().loadFolders();
    void refreshWatcher();
  };
  const refreshDeviceType = () =>
    core.getModelInfo().then(
      (info) => state().setDeviceType(info.device_type),
      () => undefined,
    );

  void refreshWatcher();
  // The text model's state now: its events may have come before the page.
  core.getModelStatus().then(
    (entries) => {
      const text = entries.find((entry) => entry.key === 'embedder');
      if (stopped || !text) return;
      if (text.loaded) {
        state().setModelStatus('ready');
        void refreshDeviceType();
      } else if (text.state === 'failed') state().setModelStatus('failed');
      else if (text.state === 'loading') state().setModelStatus('loading');
    },
    () => undefined,
  );
  keep(
    onIndexingProgress((progress) => {
      state().updateIndexingProgress(progress);
      if (FINISHED_STAGES.has(progress.stage)) reloadLibrary();
    }),
  );
  keep(
    onModelStatus((status) => {
      state().setModelStatus(status);
      if (status === 'ready') void refreshDeviceType();
    }),
  );
  keep(listen('folder-cleanup-complete', reloadLibrary));
  keep(listen('clip-status', () => void refreshWatcher()));
  keep(listen('hotkey-changed', () => void state().loadSettings()));
  keep(
    onWatcherEvent((event) => {
      if (event.event_type === 'reindexing') {
        state().setWatcherReindexing(true);
        state().setWatcherActive(true);
      } else if (event.event_type === 'reindexed') {
        state().setWatcherReindexing(false);
        if (event.files_processed > 0) state().bumpRecentlyUpdatedFiles(event.files_processed);
        reloadLibrary();
      }
    }),
  );
  return () => {
    stopped = true;
    for (const stop of stops.splice(0)) stop();
  };
}
