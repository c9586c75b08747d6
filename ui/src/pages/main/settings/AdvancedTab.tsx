// The Advanced tab: the embedding model (custom or default), GPU use,
// regenerating the cached summaries and clearing the whole index.

import { useEffect, useState } from 'react';
import { Brain, FolderOpen, Sparkles, Trash2, Zap } from 'lucide-react';
import * as core from '../../../api/commands';
import { onModelStatus } from '../../../api/events';
import {
  loadCustomModelForInfo,
  revertToDefaultModelForInfo,
  toggleGpuForInfo,
} from '../../../api/fetchers';
import type { ModelInfo } from '../../../api/types';
import { useCommand } from '../../../api/useCommand';
import { openWithSystem, pickPath } from '../../../bridge';
import { appStore, useAppStore } from '../../pageStore';
import { ConfirmDialog } from '../frame/ConfirmDialog';
import { useModelStatus } from '../models/ModelStatusRow';
import { SettingsCard, SettingsDivider, SettingsRow } from './SettingsBlocks';
import { clearIndex } from './advancedCommands';
import { BRAND } from '../../../lib/color';

const BUSY_STAGES = new Set(['discovering', 'extracting', 'embedding']);
const DRIVER_PAGE = 'https://www.nvidia.com/Download/index.aspx';
const ERROR_LIMIT = 120;
const slotBusy = (error: string) => error.startsWith('task_already_running:');

function useTaskState() {
  const task = useAppStore((state) => state.backgroundTask);
  const stage = useAppStore((state) => state.indexingProgress.stage);
  const indexingBusy = BUSY_STAGES.has(stage);
  const reloading = task?.key === 'model_reload';
  return { task, indexingBusy, reloading, blocked: task !== null || indexingBusy };
}

/** A model change in the task slot, with the status bar following it. */
function useModelChange<Args extends unknown[]>(
  change: (...args: Args) => Promise<ModelInfo>,
  failureLog: string,
  setInfo: (info: ModelInfo) => void,
) {
  const { run } = useCommand(change, {
    log: failureLog,
    expected: slotBusy,
    onAnswer: (info) => {
      setInfo(info);
      appStore.getState().setModelStatus('ready');
    },
    // A busy slot changed nothing: the status stays as the running task left it.
    onFailure: (error) => !slotBusy(error) && appStore.getState().setModelStatus('failed'),
  });
  return (...args: Args) => {
    appStore.getState().setModelStatus('loading');
    return run(...args);
  };
}

function EmbeddingModelBlock({
  info,
  lookupError,
  setInfo,
}: {
  info: ModelInfo | null;
  /** Why the model could not be looked up, while nothing is known of it. */
  lookupError: string | null;
  setInfo: (info: ModelInfo) => void;
}) {
  const { blocked, reloading } = useTaskState();
  const title = blocked
    ? reloading
      ? 'Model is reloading…'
      : 'Another task is running'
    : undefined;
  const loadModel = useModelChange(loadCustomModelForInfo, 'Failed to load custom model:', setInfo);
  const revertModel = useModelChange(
    revertToDefaultModelForInfo,
    'Failed to revert model:',
    setInfo,
  );
  const loadCustom = async () => {
    const path = await pickPath({ directory: true, title: 'Select model directory' }).catch(
      () => null,
    );
    if (!path || blocked) return;
    await loadModel(path);
  };
  const revert = () => !blocked && void revertModel();
  const button =
    'flex items-center gap-1.5 rounded-lg border px-3 py-1.5 text-[12px] font-medium disabled:cursor-not-allowed disabled:opacity-50';
  return (
    <div className="px-5 py-4">
      <div className="flex items-center gap-3.5">
        <Brain size={17} className="text-[var(--text-tertiary)]" />
        <div>
          <p className="text-[13px] font-semibold text-[var(--text-primary)]">Embedding Model</p>
          <p className="text-[12px] text-[var(--text-tertiary)]">
            {lookupError
              ? `Couldn't read the model: ${lookupError.slice(0, ERROR_LIMIT)}`
              : !info
                ? 'Loading...'
                : info.is_custom
                  ? `Custom: ${info.custom_model_path ?? ''}`
                  : info.default_model}
          </p>
        </div>
      </div>
      <div className="ml-[31px] mt-3 flex gap-2">
        <button
          type="button"
          disabled={blocked}
          title={title}
          onClick={() => void loadCustom()}
          className={`${button} border-[var(--border-color)] bg-[var(--bg-hover)] text-[var(--text-secondary)]`}
        >
          <FolderOpen size={13} />
          Load Custom
        </button>
        {info?.is_custom && (
          <button
            type="button"
            disabled={blocked}
            title={title}
            onClick={revert}
            className={`${button} border-dashed border-[var(--border-color)] bg-transparent text-[var(--text-tertiary)]`}
          >
            Revert to Default
          </button>
        )}
      </div>
      <p className="ml-[31px] mt-2.5 text-[11px] text-[var(--text-tertiary)] opacity-70">
        Folder must contain config.json, tokenizer.json, and model.safetensors
      </p>
    </div>
  );
}

function GpuBlock({ info, setInfo }: { info: ModelInfo; setInfo: (info: ModelInfo) => void }) {
  const { task, indexingBusy, reloading, blocked } = useTaskState();
  const cuda = info.device_type === 'cuda';
  // The core counts the GPU available whenever a model is loaded; a failed
  // device choice says why it is not usable after all.
  const noGpu = !info.gpu_available || Boolean(info.fallback_reason);
  const shownOn = info.gpu_enabled && !noGpu && !indexingBusy;
  const usable = !blocked && !noGpu;
  const title = noGpu
    ? (info.fallback_reason ?? 'No compatible GPU')
    : indexingBusy
      ? 'Stop indexing first to change GPU settings'
      : reloading
        ? 'Model is reloading…'
        : task
          ? 'Another task is running'
          : undefined;
  const switchGpu = useCommand(toggleGpuForInfo, {
    log: 'Failed to toggle GPU:',
    expected: slotBusy,
    onAnswer: (next) => {
      setInfo(next);
      appStore.getState().setDeviceType(next.device_type);
    },
  });
  const toggle = async () => {
    if (!usable) return;
    const { setModelStatus } = appStore.getState();
    setModelStatus('loading');
    await switchGpu.run(!info.gpu_enabled);
    setModelStatus('ready');
  };
  return (
    <div className="px-5 py-4">
      <div className="flex items-center gap-3.5">
        <Zap size={17} color={cuda ? '#22C55E' : 'var(--text-tertiary)'} />
        <div className="flex-1">
          <p className="text-[13px] font-semibold text-[var(--text-primary)]">GPU Acceleration</p>
          <p className="text-[12px] text-[var(--text-tertiary)]">
            {/* The core reports GPU support whenever a model is loaded, so a failed
                device choice, which says why the GPU is not in use, comes first. */}
            {cuda
              ? 'Running on GPU (CUDA)'
              : (info.fallback_reason ??
                (info.gpu_available ? 'GPU available but disabled' : 'No compatible GPU detected'))}
          </p>
        </div>
        <button
          type="button"
          role="switch"
          aria-label="GPU Acceleration"
          aria-checked={shownOn}
          title={title}
          disabled={!usable}
          onClick={() => void toggle()}
          className="relative ml-4 h-5 w-9 rounded-[10px] disabled:cursor-not-allowed disabled:opacity-40"
          style={{
            background: info.gpu_enabled && usable ? BRAND : 'var(--bg-hover)',
            border: info.gpu_enabled && !noGpu ? 'none' : '1.5px solid var(--border-color)',
          }}
        >
          <span
            className="absolute top-1/2 h-3.5 w-3.5 -translate-y-1/2 rounded-full bg-white transition-[left] duration-150"
            style={{ left: shownOn ? 18 : 3 }}
          />
        </button>
      </div>
      {indexingBusy && (
        <p className="ml-[31px] mt-2 text-[11px] text-[#F59E0B]">
          Stop indexing first to change GPU settings
        </p>
      )}
      {noGpu && /driver/i.test(info.fallback_reason ?? '') && (
        <button
          type="button"
          onClick={() => void openWithSystem(DRIVER_PAGE).catch(() => undefined)}
          className="ml-[31px] mt-2 rounded-md border border-[var(--border-color)] bg-[var(--bg-hover)] px-2.5 py-1 text-[11px] font-medium text-brand-blue"
        >
          Update NVIDIA Drivers
        </button>
      )}
    </div>
  );
}

function RegenerateSummariesRow() {
  const task = useAppStore((state) => state.backgroundTask);
  // Summaries are written by the language model: none can be rebuilt while it failed.
  const assistant = useModelStatus().find((entry) => entry.key === 'llm');
  const modelFailed = assistant?.state === 'failed';
  const [cleared, setCleared] = useState<number | null>(null);
  const running = task?.key === 'regenerate_summaries';
  const other = task !== null && !running;
  const regenerate = useCommand(core.regenerateAllSummaries, {
    log: 'regenerate summaries failed:',
    expected: slotBusy,
    onAnswer: (result) => {
      setCleared(result.cleared);
      appStore.getState().pushToast({
        kind: 'success',
        message:
          result.cleared > 0
            ? `Cleared ${result.cleared} cached summaries. They'll be rebuilt in the background.`
            : 'No cached summaries to clear.',
      });
    },
    onFailure: (error) =>
      !slotBusy(error) &&
      appStore.getState().pushToast({
        kind: 'error',
        message: `Couldn't regenerate summaries: ${error.slice(0, ERROR_LIMIT)}`,
      }),
  });
  const run = () => regenerate.run();
  return (
    <SettingsRow
      icon={Sparkles}
      label="Regenerate AI Summaries"
      description={
        running
          ? 'Clearing cached summaries…'
          : cleared !== null
            ? `Cleared ${cleared} cached summaries — they'll be rebuilt in the background.`
            : 'Discard cached AI summaries and rebuild them in the background. Useful if older summaries look off.'
      }
      control={
        <button
          type="button"
          disabled={task !== null || modelFailed}
          title={
            running
              ? 'Clearing in progress…'
              : other
                ? 'Another task is running'
                : modelFailed
                  ? `The AI model couldn't be loaded (${assistant?.reason ?? 'its load failed'}) — retry it under AI & Models first`
                  : undefined
          }
          onClick={() => void run()}
          className={`rounded-lg border border-brand-blue/20 bg-brand-blue/10 px-3.5 py-1.5 text-[12px] font-medium text-brand-blue disabled:opacity-60 ${running ? 'disabled:cursor-wait' : 'disabled:cursor-not-allowed'}`}
        >
          {running ? 'Clearing...' : 'Run'}
        </button>
      }
    />
  );
}

function ClearIndexRow() {
  const [confirming, setConfirming] = useState(false);
  const clear = useCommand(clearIndex, {
    log: 'Failed to clear index:',
    onAnswer: () =>
      appStore.getState().pushToast({
        kind: 'success',
        message: 'Index cleared. All indexed files, folders, and embeddings were removed.',
      }),
    onFailure: (error) =>
      appStore.getState().pushToast({ kind: 'error', message: `Couldn't clear index: ${error}` }),
  });
  return (
    <>
      <SettingsRow
        icon={Trash2}
        label="Clear Index"
        description="Remove all indexed files, chunks, and embeddings"
        control={
          <button
            type="button"
            onClick={() => setConfirming(true)}
            className="rounded-lg border border-[rgba(239,68,68,0.2)] bg-[rgba(239,68,68,0.1)] px-3.5 py-1.5 text-[12px] font-medium text-[#EF4444]"
          >
            Clear
          </button>
        }
      />
      {confirming && (
        <ConfirmDialog
          title="Clear the entire index?"
          message="This permanently removes all indexed files, folders, chunks, and embeddings. Indexing in progress will stop. Your settings (theme, hotkeys, mode) and saved views are preserved. This cannot be undone."
          confirmLabel="Clear index"
          confirmKind="danger"
          onConfirm={() => {
            setConfirming(false);
            void clear.run();
          }}
          onCancel={() => setConfirming(false)}
        />
      )}
    </>
  );
}

function AdvancedBody() {
  const [info, setInfo] = useState<ModelInfo | null>(null);
  const read = useCommand(core.getModelInfo, {
    log: 'get_model_info failed:',
    send: [],
    onAnswer: setInfo,
  });
  // A reload, wherever it started, ends with the text model's event.
  const { run: reread } = read;
  useEffect(() => {
    const stop = onModelStatus((status) => {
      if (status === 'ready' || status === 'failed') void reread();
    });
    return () => void stop.then((unlisten) => unlisten());
  }, [reread]);

  return (
    <SettingsCard>
      <EmbeddingModelBlock info={info} lookupError={info ? null : read.error} setInfo={setInfo} />
      {info && (
        <>
          <SettingsDivider />
          <GpuBlock info={info} setInfo={setInfo} />
        </>
      )}
      <SettingsDivider />
      <RegenerateSummariesRow />
      <SettingsDivider />
      <ClearIndexRow />
    </SettingsCard>
  );
}

// The tab's own name is its heading: the body starts with its cards.
export function AdvancedTab() {
  return <AdvancedBody />;
}
