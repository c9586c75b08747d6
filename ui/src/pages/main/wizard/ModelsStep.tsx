// The wizard's models step: the downloads the chosen tier needs, with retry.
// It reads the model list when shown, so a download that failed before the
// step opened shows as failed with its reason, then follows the events.

import { useEffect, useState } from 'react';
import {
  AlertTriangle,
  Bot,
  Brain,
  Check,
  Clock,
  Download,
  Image,
  Loader2,
  RotateCw,
  Sparkles,
  type LucideIcon,
} from 'lucide-react';
import * as core from '../../../api/commands';
import type { ModelKey } from '../../../api/types';
import { listen } from '../../../bridge';
import { useAppStore } from '../../pageStore';
import {
  WIZARD_MODELS,
  allSettled,
  applyModelList,
  failureReasons,
  initialStatuses,
  statusFromEvent,
  type WizardModelStatus,
} from './modelsStepState';

const POLL_MS = 2000;

const MODELS: Record<ModelKey, { label: string; size: string; icon: LucideIcon; text: string }> = {
  embedder: {
    label: 'Text search',
    size: '≈ 449 MB',
    icon: Brain,
    text: 'Multilingual semantic + keyword search',
  },
  clip: {
    label: 'Image search',
    size: '≈ 340 MB',
    icon: Image,
    text: "Find photos by describing what's in them",
  },
  captioner: {
    label: 'Image captions',
    size: '≈ 350 MB',
    icon: Sparkles,
    text: 'Auto-described image previews',
  },
  llm: {
    label: 'AI assistant',
    size: '≈ 2 – 4.5 GB',
    icon: Bot,
    text: 'File Q&A, summaries, AI rename',
  },
};

function StatusCell({ status, onRetry }: { status: WizardModelStatus; onRetry: () => void }) {
  if (status === 'ready')
    return (
      <span className="flex items-center gap-1 text-[11.5px] text-[#22C55E]">
        <Check size={13} /> Ready
      </span>
    );
  if (status === 'waiting')
    return (
      <span className="flex items-center gap-1 text-[11.5px] text-[var(--text-tertiary)]">
        <Clock size={13} /> Loads on first use
      </span>
    );
  if (status === 'failed')
    return (
      <button
        type="button"
        title="Retry this download"
        onClick={onRetry}
        className="flex items-center gap-1 rounded-md bg-[rgba(239,68,68,0.12)] px-2 py-0.5 text-[11px] font-semibold text-[#EF4444]"
      >
        <RotateCw size={11} /> Retry
      </button>
    );
  return (
    <span className="flex items-center gap-1 text-[11.5px] text-[var(--text-secondary)]">
      <Loader2 size={13} className="animate-spin-smooth" /> Downloading
    </span>
  );
}

export function ModelsStep() {
  const draftTier = useAppStore((state) => state.onboardingDraft.tier);
  const recommended = useAppStore((state) => state.hardwareInfo?.recommended_profile);
  const [statuses, setStatuses] = useState(() =>
    initialStatuses(draftTier ?? recommended ?? 'balanced'),
  );
  const [reasons, setReasons] = useState<Partial<Record<ModelKey, string>>>({});

  useEffect(() => {
    const stops = (['model-status', 'clip-status'] as const).map((event) =>
      listen<unknown>(event, (text) => {
        const change = statusFromEvent(event, text);
        if (change) setStatuses((previous) => ({ ...previous, [change[0]]: change[1] }));
      }),
    );
    return () => stops.forEach((stop) => void stop.then((unlisten) => unlisten()));
  }, []);

  const settled = allSettled(statuses);
  useEffect(() => {
    if (settled) return;
    let live = true;
    const poll = () =>
      core.getModelStatus().then(
        (entries) => {
          if (!live) return;
          setStatuses((previous) => applyModelList(previous, entries));
          setReasons((previous) => ({ ...previous, ...failureReasons(entries) }));
        },
        () => undefined,
      );
    void poll();
    const timer = setInterval(poll, POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [statuses, settled]);

  const retry = (key: ModelKey) => {
    setStatuses((previous) => ({ ...previous, [key]: 'downloading' }));
    core.retryModelDownload(key).catch((error: unknown) => {
      setStatuses((previous) => ({ ...previous, [key]: 'failed' }));
      setReasons((previous) => ({ ...previous, [key]: String(error ?? '') || 'download failed' }));
    });
  };

  const listed = WIZARD_MODELS.filter((key) => statuses[key] !== 'skipped');
  const failed = listed.some((key) => statuses[key] === 'failed');
  return (
    <div className="mx-auto flex max-w-[560px] flex-col items-center text-center">
      <span className="flex h-12 w-12 items-center justify-center rounded-full bg-[rgba(91,127,255,0.12)]">
        <Download size={22} color="#5B7FFF" />
      </span>
      <h2 className="mt-3 text-[24px] font-bold text-[var(--text-primary)]">
        Setting up AI models
      </h2>
      <p className="mt-1 text-[13px] text-[var(--text-secondary)]">
        One-time download. Cached locally afterwards.
      </p>
      <div className="mt-5 w-full rounded-[var(--card-radius)] border border-[var(--border-subtle)] bg-[var(--bg-secondary)] text-left">
        {listed.map((key, index) => {
          const model = MODELS[key];
          const status = statuses[key];
          const tint =
            status === 'ready'
              ? 'rgba(34,197,94,0.14)'
              : status === 'failed'
                ? 'rgba(239,68,68,0.14)'
                : 'var(--bg-hover)';
          return (
            <div
              key={key}
              role="group"
              aria-label={model.label}
              className={`flex items-center gap-3 px-4 py-3 ${index > 0 ? 'border-t border-[var(--border-subtle)]' : ''}`}
            >
              <span
                className="flex h-[26px] w-[26px] shrink-0 items-center justify-center rounded-md"
                style={{ background: tint }}
              >
                <model.icon size={14} color="#5B7FFF" />
              </span>
              <span className="min-w-0 flex-1">
                <span className="flex text-[12.5px] font-semibold text-[var(--text-primary)]">
                  {model.label}
                  <span className="ml-auto pl-2 text-[11px] font-normal text-[var(--text-tertiary)]">
                    {model.size}
                  </span>
                </span>
                <span className="block text-[11.5px] text-[var(--text-tertiary)]">
                  {model.text}
                </span>
                {status === 'failed' && reasons[key] && (
                  <span
                    title={reasons[key]}
                    className="block break-words text-[11px] text-[#E5484D]"
                  >
                    {reasons[key]}
                  </span>
                )}
              </span>
              <span className="flex min-w-[78px] justify-end">
                <StatusCell status={status} onRetry={() => retry(key)} />
              </span>
            </div>
          );
        })}
      </div>
      <p className="mt-3 flex items-center gap-1.5 text-[12px]">
        {listed.every((key) => statuses[key] === 'ready' || statuses[key] === 'waiting') ? (
          <>
            <Check size={13} color="#22C55E" />
            <span className="text-[var(--text-secondary)]">All models ready.</span>
          </>
        ) : failed ? (
          <span className="flex items-center gap-1.5 text-[#EF4444]">
            <AlertTriangle size={13} />A download didn't finish — retry it above, or later in
            Settings → AI & Models.
          </span>
        ) : (
          <>
            <Loader2 size={13} className="animate-spin" />
            <span className="text-[var(--text-secondary)]">
              Continues in the background. You can finish setup.
            </span>
          </>
        )}
      </p>
    </div>
  );
}
