// The Duplicates view: scans the index for copies, proposes a file to keep
// per group and moves the chosen surplus copies to the Recycle Bin.

import { useEffect, useMemo, useState } from 'react';
import {
  AlertTriangle,
  Ban,
  Check,
  ChevronDown,
  ChevronRight,
  RefreshCw,
  RotateCcw,
  Sparkles,
} from 'lucide-react';
import * as core from '../../../api/commands';
import type { DuplicateGroup, TrashReport } from '../../../api/types';
import { backgroundTaskLabels } from '../../../lib/constants';
import { formatBytes, formatDaysAgo } from '../../../lib/format';
import { useAppStore } from '../../pageStore';
import {
  duplicateGroupKey,
  pickKeepFile,
  planTrash,
  readExcluded,
  shortenPath,
  similarityBand,
  writeExcluded,
} from './duplicateGroups';

const STRENGTHS = { Strict: 0.95, Loose: 0.85 } as const;
type Strength = keyof typeof STRENGTHS;
type Tab = 'identical' | 'near' | 'excluded';

const BAND_LOOKS = {
  very_high: { label: 'Very similar', colour: '#EF4444', background: 'rgba(239,68,68,0.14)' },
  high: { label: 'Likely similar', colour: '#F97316', background: 'rgba(249,115,22,0.14)' },
  medium: { label: 'Possibly similar', colour: '#D97706', background: 'rgba(245,158,11,0.14)' },
};

const plural = (count: number, word: string) => `${count} ${word}${count === 1 ? '' : 's'}`;

function GroupCard(props: {
  group: DuplicateGroup;
  expanded: boolean;
  selected: Set<string>;
  onExpand: () => void;
  onTick: (path: string) => void;
  onSelectCopies: (select: boolean) => void;
  onExclude: () => void;
}) {
  const { group, expanded, selected } = props;
  const kept = pickKeepFile(group);
  const first = group.files[0]!;
  const copies = group.files.filter((file) => file !== kept);
  const allCopies = copies.every((file) => selected.has(file.path));
  const band = BAND_LOOKS[similarityBand(group)];
  return (
    <article
      aria-label={first.filename}
      className="rounded-[var(--card-radius)] border border-[var(--border-subtle)] bg-[var(--bg-secondary)]"
    >
      <button
        type="button"
        aria-expanded={expanded}
        onClick={props.onExpand}
        className="flex w-full items-center gap-2 px-3 py-2.5 text-left text-[13px]"
      >
        {expanded ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
        <span className="flex-1 truncate font-medium text-[var(--text-primary)]">
          {first.filename} × {group.count}
        </span>
        {group.match_type === 'identical' ? (
          <span className="rounded bg-[rgba(239,68,68,0.14)] px-1.5 text-[10px] font-semibold text-[#EF4444]">
            IDENTICAL
          </span>
        ) : (
          <span
            title={`${band.label} — review carefully before deleting (cosine similarity ${group.similarity.toFixed(3)})`}
            className="rounded px-1.5 text-[10px] font-semibold uppercase"
            style={{ color: band.colour, background: band.background }}
          >
            {band.label}
          </span>
        )}
        <span className="rounded bg-[var(--bg-hover)] px-1.5 text-[10px] uppercase text-[var(--text-secondary)]">
          .{first.extension}
        </span>
        <span className="text-[12px] text-[#EF4444]">{formatBytes(group.wasted_bytes)}</span>
      </button>
      {expanded && (
        <div className="border-t border-[var(--border-subtle)] px-3 py-2">
          <div className="mb-2 flex gap-2 text-[12px]">
            <button
              type="button"
              onClick={() => props.onSelectCopies(!allCopies)}
              className="text-[#5B7FFF]"
            >
              {allCopies ? 'Deselect All' : 'Select All Copies'}
            </button>
            <button
              type="button"
              onClick={props.onExclude}
              className="flex items-center gap-1 text-[var(--text-tertiary)]"
            >
              <Ban size={12} />
              Exclude
            </button>
          </div>
          {group.files.map((file) => (
            <label key={file.path} className="flex items-center gap-2 py-1 text-[12px]">
              <input
                type="checkbox"
                className="accent-[#EF4444]"
                checked={selected.has(file.path)}
                onChange={() => props.onTick(file.path)}
              />
              <span className="min-w-0 flex-1">
                <button
                  type="button"
                  onClick={() => void core.openFile(file.path).catch(() => undefined)}
                  className="block truncate text-left text-[var(--text-primary)]"
                >
                  {file.filename}
                  {file === kept && (
                    <span className="ml-1.5 rounded bg-[rgba(34,197,94,0.14)] px-1 text-[9px] font-semibold text-[#22C55E]">
                      KEEP
                    </span>
                  )}
                </button>
                <span className="block truncate text-[11px] text-[var(--text-tertiary)]">
                  {shortenPath(file.path)}
                </span>
              </span>
              <span className="text-[var(--text-tertiary)]">{formatBytes(file.size_bytes)}</span>
              <span className="text-[var(--text-tertiary)]">{formatDaysAgo(file.modified_at)}</span>
            </label>
          ))}
        </div>
      )}
    </article>
  );
}

export function DuplicatesView() {
  const task = useAppStore((state) => state.backgroundTask);
  const scanning = task?.key === 'find_duplicates';
  const blockedBy = task && !scanning ? (backgroundTaskLabels[task.key] ?? task.key) : null;
  const [groups, setGroups] = useState<DuplicateGroup[]>([]);
  const [scanned, setScanned] = useState(false);
  const [strength, setStrength] = useState<Strength>('Strict');
  const [tab, setTab] = useState<Tab>('identical');
  const [expanded, setExpanded] = useState<string | null>(null);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [excluded, setExcluded] = useState(readExcluded);
  const [confirming, setConfirming] = useState(false);
  const [result, setResult] = useState<TrashReport | null>(null);

  const scan = async (chosen: Strength = strength, keepResult = false) => {
    if (scanning || blockedBy) return;
    if (!keepResult) setResult(null);
    try {
      const report = await core.findAllDuplicates(STRENGTHS[chosen]);
      setGroups(report.groups);
      setStrength(chosen);
      setScanned(true);
    } catch (error) {
      if (!String(error).startsWith('task_already_running:'))
        console.error('Failed to find duplicates:', error);
    }
  };

  useEffect(() => {
    if (!task) void scan('Strict');
    // Only when the view opens.
  }, []);

  const exclude = (keys: string[], change: 'add' | 'delete') => {
    const next = new Set(excluded);
    for (const key of keys) next[change](key);
    setExcluded(next);
    writeExcluded(next);
  };

  const keyed = useMemo(
    () => groups.map((group) => ({ group, key: duplicateGroupKey(group) })),
    [groups],
  );
  const visible = keyed.filter(({ key }) => !excluded.has(key));
  const identical = visible.filter(({ group }) => group.match_type === 'identical');
  const near = visible.filter(({ group }) => group.match_type === 'near');
  const hidden = keyed.filter(({ key }) => excluded.has(key));
  const shown = tab === 'identical' ? identical : near;
  const plan = planTrash(selected, groups);
  const selectedBytes = groups
    .flatMap((group) => group.files)
    .filter(
      (file, index, all) =>
        plan.paths.includes(file.path) &&
        all.findIndex((other) => other.path === file.path) === index,
    )
    .reduce((sum, file) => sum + file.size_bytes, 0);

  const update = (change: (next: Set<string>) => void) =>
    setSelected((previous) => {
      const next = new Set(previous);
      change(next);
      return next;
    });

  const trash = async () => {
    if (plan.paths.length === 0) return;
    try {
      const report = await core.trashFiles(plan.paths);
      setResult(report);
      setSelected(new Set());
      setConfirming(false);
      void scan(strength, true);
    } catch (error) {
      console.error('Failed to trash:', error);
    }
  };

  const wasted = shown.reduce((sum, { group }) => sum + group.wasted_bytes, 0);
  const summary = !scanned
    ? 'Click Scan to check'
    : shown.length === 0
      ? tab === 'near'
        ? 'No near-matches found'
        : 'No identical duplicates found'
      : `${plural(shown.length, 'group')} — ${formatBytes(wasted)} wasted`;

  return (
    <div className="page-enter max-w-[700px]">
      <h1 className="text-[22px] font-bold text-[var(--text-primary)]">Duplicates</h1>
      <p className="mb-5 text-[13px] text-[var(--text-secondary)]">
        Find and remove duplicate files to free up disk space.
      </p>
      <div
        role="tablist"
        className="mb-4 inline-flex rounded-lg border border-[var(--border-subtle)] p-0.5 text-[12px]"
      >
        {(
          [
            ['identical', `Identical (${identical.length})`],
            ['near', `Near-matches (${near.length})`],
            ['excluded', `Excluded (${hidden.length})`],
          ] as const
        ).map(([id, label]) => (
          <button
            key={id}
            role="tab"
            type="button"
            aria-selected={tab === id}
            onClick={() => setTab(id)}
            className={`rounded-md px-3 py-1 ${tab === id ? 'bg-[#5B7FFF] text-white' : 'text-[var(--text-secondary)]'}`}
          >
            {label}
          </button>
        ))}
      </div>
      {tab === 'excluded' ? (
        hidden.length === 0 ? (
          <p className="text-[12px] text-[var(--text-tertiary)]">No excluded groups</p>
        ) : (
          <div className="flex flex-col gap-1">
            <div className="flex items-center text-[12px] text-[var(--text-secondary)]">
              {plural(hidden.length, 'group')} hidden from the duplicates list
              <button
                type="button"
                onClick={() => exclude([...excluded], 'delete')}
                className="ml-auto flex items-center gap-1 text-[#5B7FFF]"
              >
                <RotateCcw size={12} />
                Restore all
              </button>
            </div>
            {hidden.map(({ group, key }) => (
              <div
                key={key}
                className="flex items-center gap-2 text-[12px] text-[var(--text-primary)]"
              >
                <span className="flex-1 truncate">
                  {group.files[0]!.filename} × {group.count}
                </span>
                <button
                  type="button"
                  onClick={() => exclude([key], 'delete')}
                  className="w-[92px] text-[#5B7FFF]"
                >
                  Restore
                </button>
              </div>
            ))}
          </div>
        )
      ) : (
        <>
          <div className="mb-3 flex items-center gap-2 text-[12px] text-[var(--text-secondary)]">
            <span className="flex-1">{summary}</span>
            {tab === 'near' &&
              (['Strict', 'Loose'] as const).map((choice) => (
                <button
                  key={choice}
                  type="button"
                  aria-pressed={strength === choice}
                  title={
                    choice === 'Strict'
                      ? '0.95 — only very confident matches'
                      : '0.85 — broader, catches reformatted files'
                  }
                  disabled={scanning || Boolean(blockedBy)}
                  onClick={() => void scan(choice)}
                  className={`rounded px-2 py-0.5 ${strength === choice ? 'bg-[var(--bg-active)] text-[#5B7FFF]' : ''}`}
                >
                  {choice}
                </button>
              ))}
            {shown.length > 0 && (
              <button
                type="button"
                onClick={() =>
                  setSelected(
                    new Set(
                      shown.flatMap(({ group }) =>
                        group.files
                          .filter((file) => file !== pickKeepFile(group))
                          .map((file) => file.path),
                      ),
                    ),
                  )
                }
                className="flex items-center gap-1 text-[#EF4444]"
              >
                <Sparkles size={12} />
                Clean All
              </button>
            )}
            <button
              type="button"
              disabled={scanning || Boolean(blockedBy)}
              title={blockedBy ? `Blocked: ${blockedBy} is running` : undefined}
              onClick={() => void scan()}
              className="flex items-center gap-1 rounded-md bg-[#5B7FFF] px-3 py-1 text-white disabled:opacity-60"
            >
              <RefreshCw size={12} className={scanning ? 'animate-spin-smooth' : ''} />
              Scan
            </button>
          </div>
          {plan.paths.length > 0 && !confirming && (
            <div className="mb-3 flex items-center gap-2 rounded-lg bg-[var(--bg-secondary)] px-3 py-2 text-[12px]">
              <span className="flex-1">
                {plural(plan.paths.length, 'file')} ({formatBytes(selectedBytes)})
              </span>
              <button type="button" onClick={() => setSelected(new Set())}>
                Deselect
              </button>
              <button type="button" onClick={() => setConfirming(true)} className="text-[#EF4444]">
                Move to Trash
              </button>
            </div>
          )}
          {confirming && (
            <div
              role="alertdialog"
              aria-label="Move to Recycle Bin"
              className="mb-3 rounded-lg border border-[rgba(239,68,68,0.35)] bg-[var(--bg-secondary)] px-3 py-2 text-[12px]"
            >
              <p className="flex items-center gap-1.5 font-semibold text-[var(--text-primary)]">
                <AlertTriangle size={13} color="#EF4444" />
                Move {plural(plan.paths.length, 'file')} ({formatBytes(selectedBytes)}) to Recycle
                Bin?
              </p>
              <ul className="my-1 text-[var(--text-secondary)]">
                {plan.perGroup.map((entry, index) => (
                  <li key={index}>
                    {entry.name}: {plural(entry.count, 'file')}
                  </li>
                ))}
              </ul>
              <p className="text-[var(--text-tertiary)]">
                Files can be recovered from the Recycle Bin.
              </p>
              <div className="mt-2 flex gap-2">
                <button
                  type="button"
                  onClick={() => void trash()}
                  className="rounded bg-[#EF4444] px-3 py-1 text-white"
                >
                  Confirm
                </button>
                <button type="button" onClick={() => setConfirming(false)}>
                  Cancel
                </button>
              </div>
            </div>
          )}
          {result && (
            <p className="mb-3 flex items-center gap-1.5 text-[12px] text-[#22C55E]">
              <Check size={13} />
              Moved {plural(result.trashed, 'file')} to Recycle Bin
              {result.failed > 0 && ` (${result.failed} failed)`}
            </p>
          )}
          <div className="flex flex-col gap-1">
            {shown.map(({ group, key }) => (
              <GroupCard
                key={key}
                group={group}
                expanded={expanded === key}
                selected={selected}
                onExpand={() => setExpanded(expanded === key ? null : key)}
                onTick={(path) =>
                  update((next) => (next.has(path) ? next.delete(path) : next.add(path)))
                }
                onSelectCopies={(select) =>
                  update((next) => {
                    const kept = pickKeepFile(group);
                    for (const file of group.files)
                      if (!select) next.delete(file.path);
                      else if (file !== kept) next.add(file.path);
                  })
                }
                onExclude={() => {
                  exclude([key], 'add');
                  update((next) => group.files.forEach((file) => next.delete(file.path)));
                }}
              />
            ))}
          </div>
          {scanned && shown.length === 0 && tab === 'near' && strength === 'Strict' && (
            <button
              type="button"
              onClick={() => void scan('Loose')}
              className="mt-2 text-[12px] text-[#5B7FFF]"
            >
              Try a Loose scan (≥ 85%) →
            </button>
          )}
        </>
      )}
    </div>
  );
}
