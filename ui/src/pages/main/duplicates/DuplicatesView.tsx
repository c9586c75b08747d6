// The Duplicates view: scans the index for copies, proposes a file to keep
// per group and moves the chosen surplus copies to the Recycle Bin (the Trash
// on a Linux desktop).

import { useEffect, useMemo, useState } from 'react';
import { AlertTriangle, Ban, Check, RefreshCw, RotateCcw, Sparkles } from 'lucide-react';
import * as core from '../../../api/commands';
import type { DuplicateGroup, TrashReport } from '../../../api/types';
import { backgroundTaskLabels } from '../../../lib/constants';
import { Dropdown } from '../../../components/Dropdown';
import { formatBytes, plural } from '../../../lib/format';
import { trashPlace } from '../../../lib/platform';
import { useAppStore } from '../../pageStore';
import { DuplicateGroupCard, FileThumb } from './DuplicateGroupCard';
import {
  SORT_NAMES,
  duplicateGroupKey,
  extensionOptions,
  filterGroups,
  pickKeepFile,
  planTrash,
  shortenPath,
  readExcluded,
  writeExcluded,
  type DuplicateSort,
  type GroupFilters,
} from './duplicateGroups';

const STRENGTHS = { Strict: 0.95, Loose: 0.85 } as const;
type Strength = keyof typeof STRENGTHS;
type Tab = 'identical' | 'near' | 'excluded';

const SIMILARITY_CHIPS = [
  ['All', 0],
  ['Likely+', 0.93],
  ['Very similar only', 0.97],
] as const;

const sortsOf = (tab: Tab): DuplicateSort[] =>
  tab === 'near'
    ? ['wasted', 'count', 'name', 'similarity-high', 'similarity-low']
    : ['wasted', 'count', 'name'];

const freshFilters = (tab: Tab): GroupFilters => ({
  name: '',
  extensions: [],
  minSimilarity: 0,
  sort: tab === 'near' ? 'similarity-high' : 'wasted',
});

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
  const bin = trashPlace();
  const [filters, setFilters] = useState<GroupFilters>(freshFilters('identical'));
  const [pickedGroups, setPickedGroups] = useState<Set<string>>(new Set());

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
  const tabGroups = tab === 'identical' ? identical : near;
  const shown = filterGroups(tabGroups, filters, tab === 'near');
  const shownPicked = shown.filter(({ key }) => pickedGroups.has(key)).length;
  const filter = (changes: Partial<GroupFilters>) => setFilters({ ...filters, ...changes });
  const openTab = (next: Tab) => {
    setTab(next);
    setFilters(freshFilters(next));
    setPickedGroups(new Set());
  };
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

  const excludeGroups = (keys: string[]) => {
    if (keys.length === 0) return;
    exclude(keys, 'add');
    const leaving = new Set(keys);
    update((next) =>
      keyed
        .filter(({ key }) => leaving.has(key))
        .forEach(({ group }) => group.files.forEach((file) => next.delete(file.path))),
    );
    setPickedGroups((previous) => new Set([...previous].filter((key) => !leaving.has(key))));
  };

  const wasted = tabGroups.reduce((sum, { group }) => sum + group.wasted_bytes, 0);
  const noneFound = tab === 'near' ? 'No near-matches found' : 'No identical duplicates found';
  const summary = !scanned
    ? 'Click Scan to check'
    : tabGroups.length === 0
      ? noneFound
      : shown.length === tabGroups.length
        ? `${plural(tabGroups.length, 'group')} — ${formatBytes(wasted)} wasted`
        : `${shown.length} of ${tabGroups.length} groups visible`;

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
            onClick={() => openTab(id)}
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
                <FileThumb file={group.files[0]!} size={22} kindOf={group.files[0]!.extension} />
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
            {tabGroups.length > 0 && (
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
          {tabGroups.length > 0 && (
            <div className="mb-3 flex flex-wrap items-center gap-2 text-[12px]">
              <input
                type="search"
                value={filters.name}
                onChange={(event) => filter({ name: event.target.value })}
                placeholder="Filter by name..."
                className="w-[180px] min-w-[120px] rounded-lg border border-[var(--border-color)] bg-[var(--bg-primary)] px-2.5 py-1 text-[var(--text-primary)] outline-none"
              />
              <Dropdown
                multi
                label="Extension"
                searchable
                selectAll
                width={180}
                options={extensionOptions(tabGroups.map(({ group }) => group)).map((extension) => ({
                  value: extension,
                  label: `.${extension}`,
                }))}
                selected={filters.extensions}
                onChange={(extensions) => filter({ extensions })}
              />
              <Dropdown
                label="Sort"
                triggerLabel={SORT_NAMES[filters.sort]}
                width={180}
                options={sortsOf(tab).map((sort) => ({ value: sort, label: SORT_NAMES[sort] }))}
                selected={filters.sort}
                onChange={(sort) => filter({ sort: sort as DuplicateSort })}
              />
            </div>
          )}
          {tab === 'near' && tabGroups.length > 0 && (
            <div className="mb-3 flex items-center gap-1.5 text-[12px] text-[var(--text-secondary)]">
              Similarity:
              {SIMILARITY_CHIPS.map(([label, minimum]) => {
                const count = tabGroups.filter(({ group }) => group.similarity >= minimum).length;
                return (
                  <button
                    key={label}
                    type="button"
                    aria-pressed={filters.minSimilarity === minimum}
                    onClick={() => filter({ minSimilarity: minimum })}
                    className={`rounded-full border px-2 py-0.5 ${filters.minSimilarity === minimum ? 'border-[#5B7FFF] text-[#5B7FFF]' : 'border-[var(--border-subtle)]'}`}
                    style={{ opacity: count === 0 ? 0.5 : 1 }}
                  >
                    {label} {count}
                  </button>
                );
              })}
            </div>
          )}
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
              aria-label={`Move ${bin.to}`}
              className="mb-3 rounded-lg border border-[rgba(239,68,68,0.35)] bg-[var(--bg-secondary)] px-3 py-2 text-[12px]"
            >
              <p className="flex items-center gap-1.5 font-semibold text-[var(--text-primary)]">
                <AlertTriangle size={13} color="#EF4444" />
                Move {plural(plan.paths.length, 'file')} ({formatBytes(selectedBytes)}) {bin.to}?
              </p>
              <ul className="my-1 max-h-40 overflow-y-auto text-[var(--text-secondary)]">
                {plan.perGroup.map((entry) =>
                  entry.moving.map((path) => (
                    <li key={path} title={path} className="truncate font-mono text-[11px]">
                      {shortenPath(path)}
                      <span className="font-sans text-[var(--text-tertiary)]">
                        {' '}
                        — keeps {shortenPath(entry.kept)}
                      </span>
                    </li>
                  )),
                )}
              </ul>
              <p className="text-[var(--text-tertiary)]">Files can be recovered {bin.from}.</p>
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
              Moved {plural(result.trashed, 'file')} {bin.to}
              {result.failed > 0 && ` (${result.failed} failed)`}
            </p>
          )}
          {shown.length > 0 && (
            <div className="mb-2 flex items-center gap-2 text-[12px] text-[var(--text-secondary)]">
              <input
                type="checkbox"
                aria-label="Select all shown groups"
                checked={shownPicked === shown.length}
                ref={(box) => {
                  if (box) box.indeterminate = shownPicked > 0 && shownPicked < shown.length;
                }}
                onChange={(event) =>
                  setPickedGroups(
                    event.target.checked ? new Set(shown.map(({ key }) => key)) : new Set(),
                  )
                }
              />
              <span className="flex-1">
                {pickedGroups.size > 0
                  ? `${plural(pickedGroups.size, 'group')} selected`
                  : 'Select groups to exclude in bulk'}
              </span>
              {pickedGroups.size > 0 && (
                <>
                  <button type="button" onClick={() => setPickedGroups(new Set())}>
                    Clear
                  </button>
                  <button
                    type="button"
                    onClick={() => excludeGroups([...pickedGroups])}
                    className="flex items-center gap-1"
                  >
                    <Ban size={12} />
                    Exclude selected
                  </button>
                </>
              )}
            </div>
          )}
          <div className="flex flex-col gap-1">
            {shown.map(({ group, key }) => (
              <DuplicateGroupCard
                key={key}
                group={group}
                expanded={expanded === key}
                selected={selected}
                groupSelected={pickedGroups.has(key)}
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
                onExclude={() => excludeGroups([key])}
                onTickGroup={() =>
                  setPickedGroups((previous) => {
                    const next = new Set(previous);
                    if (!next.delete(key)) next.add(key);
                    return next;
                  })
                }
              />
            ))}
          </div>
          {scanned && tabGroups.length > 0 && shown.length === 0 && (
            <p className="mt-2 text-[12px] text-[var(--text-tertiary)]">
              No duplicates match your filters
            </p>
          )}
          {scanned && tabGroups.length === 0 && (
            <p className="mt-2 flex items-center gap-1.5 text-[12px] text-[var(--text-secondary)]">
              <Check size={13} color="#22C55E" />
              {noneFound}
            </p>
          )}
          {scanned && tabGroups.length === 0 && tab === 'near' && strength === 'Strict' && (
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
