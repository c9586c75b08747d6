// The wizard's models step: the downloads the chosen tier needs, with retry.
// It reads the model list when shown, so a download that failed before the
// step opened shows as failed with its reason, then follows the events.

import { useState } from 'react';
import {
  AlertTriangle,
  Bot,
  Brain,
  Check,
  Clock,
  Download,
  Image,
  ListOrdered,
  Loader2,
  PauseCircle,
  RotateCw,
  Sparkles,
  type LucideIcon,
} from 'lucide-react';
import * as core from '../../../api/commands';
import type { ModelKey, ModelStatusEntry, PerformanceProfile } from '../../../api/types';
import { useCommand } from '../../../api/useCommand';
import { formatModelSize } from '../../../lib/format';
import { useAppStore } from '../../pageStore';
import {
  FailureReason,
  announceModelRetried,
  failureOf,
  useModelStatus,
} from '../models/ModelStatusRow';
import {
  WIZARD_MODELS,
  applyModelList,
  initialStatuses,
  type WizardModelStatus,
} from './modelsStepState';
import { BRAND } from '../../../lib/color';

const ICONS: Record<ModelKey, LucideIcon> = {
  embedder: Brain,
  clip: Image,
  captioner: Sparkles,
  reranker: ListOrdered,
  llm: Bot,
};

function StatusCell({
  status,
  sizeLabel,
  onRetry,
}: {
  status: WizardModelStatus;
  sizeLabel: string;
  onRetry: () => void;
}) {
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
  if (status === 'first_use')
    return (
      <span className="flex flex-col items-end gap-1 text-right">
        <span className="flex items-center gap-1 text-[11.5px] text-[var(--text-tertiary)]">
          <Clock size={13} /> Downloads on first use ({sizeLabel})
        </span>
        <button
          type="button"
          title="Download it now instead of on first use"
          onClick={onRetry}
          className="flex items-center gap-1 rounded-md bg-brand-blue/12 px-2 py-0.5 text-[11px] font-semibold text-brand-blue"
        >
          <Download size={11} /> Download now
        </button>
      </span>
    );
  if (status === 'not_loaded')
    return (
      <span className="flex items-center gap-1 text-[11.5px] text-[var(--text-tertiary)]">
        <PauseCircle size={13} /> Not loaded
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

/** One model the tier downloads, with its own retry. */
function ModelRow(props: {
  modelKey: ModelKey;
  entry: ModelStatusEntry;
  tier: PerformanceProfile;
  status: WizardModelStatus;
  retryError: string;
  first: boolean;
  onRetry: () => void;
  onRetryFailed: (error: string) => void;
}) {
  const { modelKey, entry, status } = props;
  const retry = useCommand(core.retryModelDownload, {
    fallback: 'failed',
    onFailure: props.onRetryFailed,
  });
  const Icon = ICONS[modelKey];
  const sizeLabel = formatModelSize(entry.tiers?.[props.tier]?.size_mb ?? entry.size_mb);
  const failure = status === 'failed' ? failureOf(entry, props.retryError) : null;
  const tint =
    status === 'ready'
      ? 'rgba(34,197,94,0.14)'
      : status === 'failed'
        ? 'rgba(239,68,68,0.14)'
        : 'var(--bg-hover)';
  return (
    <div
      role="group"
      aria-label={entry.label}
      className={`flex items-center gap-3 px-4 py-3 ${props.first ? '' : 'border-t border-[var(--border-subtle)]'}`}
    >
      <span
        className="flex h-[26px] w-[26px] shrink-0 items-center justify-center rounded-md"
        style={{ background: tint }}
      >
        <Icon size={14} color={BRAND} />
      </span>
      <span className="min-w-0 flex-1">
        <span className="flex text-[12.5px] font-semibold text-[var(--text-primary)]">
          {entry.label}
          <span className="ml-auto pl-2 text-[11px] font-normal text-[var(--text-tertiary)]">
            {sizeLabel}
          </span>
        </span>
        <span className="block text-[11.5px] text-[var(--text-tertiary)]">
          {status === 'not_loaded' ? `${entry.feature} — ${entry.reason}` : entry.feature}
        </span>
        {failure && <FailureReason reason={failure.reason} detail={failure.detail} />}
      </span>
      <span className="flex min-w-[78px] justify-end">
        <StatusCell
          status={status}
          sizeLabel={sizeLabel}
          onRetry={() => {
            props.onRetry();
            void retry.run(modelKey).then(announceModelRetried);
          }}
        />
      </span>
    </div>
  );
}

export function ModelsStep() {
  const draftTier = useAppStore((state) => state.onboardingDraft.tier);
  const recommended = useAppStore((state) => state.hardwareInfo?.recommended_profile);
  const tier = draftTier ?? recommended ?? 'balanced';
  const [statuses, setStatuses] = useState(() => initialStatuses(tier));
  // Names, sizes and failure reasons come from the core's model list, which
  // is read again on every model event and after each retry.
  const entries = useModelStatus((list) =>
    setStatuses((previous) => applyModelList(previous, list)),
  );
  const [retryErrors, setRetryErrors] = useState<Partial<Record<ModelKey, string>>>({});

  const retryStarted = (key: ModelKey) => {
    setStatuses((previous) => ({ ...previous, [key]: 'downloading' }));
    setRetryErrors((previous) => ({ ...previous, [key]: '' }));
  };
  const retryFailed = (key: ModelKey, error: string) => {
    setStatuses((previous) => ({ ...previous, [key]: 'failed' }));
    setRetryErrors((previous) => ({ ...previous, [key]: error }));
  };

  const entryOf = (key: ModelKey) => entries.find((entry) => entry.key === key);
  const listed = WIZARD_MODELS.filter((key) => statuses[key] !== 'skipped' && entryOf(key));
  const failed = listed.some((key) => statuses[key] === 'failed');
  return (
    <div className="mx-auto flex max-w-[560px] flex-col items-center text-center">
      <span className="flex h-12 w-12 items-center justify-center rounded-full bg-brand-blue/12">
        <Download size={22} color={BRAND} />
      </span>
      <h2 className="mt-3 text-[24px] font-bold text-[var(--text-primary)]">
        Setting up AI models
      </h2>
      <p className="mt-1 text-[13px] text-[var(--text-secondary)]">
        One-time download. Cached locally afterwards.
      </p>
      <div className="mt-5 w-full rounded-[var(--card-radius)] border border-[var(--border-subtle)] bg-[var(--bg-secondary)] text-left">
        {listed.map((key, index) => (
          <ModelRow
            key={key}
            modelKey={key}
            entry={entryOf(key)!}
            tier={tier}
            status={statuses[key]}
            retryError={retryErrors[key] ?? ''}
            first={index === 0}
            onRetry={() => retryStarted(key)}
            onRetryFailed={(error) => retryFailed(key, error)}
          />
        ))}
      </div>
      <p className="mt-3 flex items-center gap-1.5 text-[12px]">
        {listed.length === 0 ? (
          // The list is not read yet: nothing can be called ready.
          <>
            <Loader2 size={13} className="animate-spin" />
            <span className="text-[var(--text-secondary)]">Checking model status…</span>
          </>
        ) : listed.every((key) =>
            ['ready', 'waiting', 'first_use', 'not_loaded'].includes(statuses[key]),
          ) ? (
          <>
            <Check size={13} color="#22C55E" />
            <span className="text-[var(--text-secondary)]">
              {listed.some((key) => statuses[key] === 'not_loaded')
                ? 'Ready. A model not loaded says why above.'
                : listed.some((key) => statuses[key] === 'first_use')
                  ? 'Ready. The rest downloads when you first use it.'
                  : 'All models ready.'}
            </span>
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
