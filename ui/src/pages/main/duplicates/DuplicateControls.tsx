// The parts of the Duplicates view around its group cards: the tabs, the
// excluded list, the scan bar, the filters, trashing the ticked copies and
// the bulk exclusion of ticked groups.

import { useState } from 'react';
import { AlertTriangle, Ban, Check, RefreshCw, RotateCcw, Sparkles } from 'lucide-react';
import type { DuplicateGroup, TrashReport } from '../../../api/types';
import { Dropdown } from '../../../components/Dropdown';
import { formatBytes, plural } from '../../../lib/format';
import type { TrashPlace } from '../../../lib/platform';
import { FileThumb } from './DuplicateGroupCard';
import {
  SORT_NAMES,
  extensionOptions,
  shortenPath,
  type DuplicateSort,
  type GroupFilters,
  type TrashPlan,
} from './duplicateGroups';
import type { Strength } from './useDuplicates';

export type Tab = 'identical' | 'near' | 'excluded';

/** A group with the key it is known by. */
export interface KeyedGroup {
  group: DuplicateGroup;
  key: string;
}

const SIMILARITY_CHIPS = [
  ['All', 0],
  ['Likely+', 0.93],
  ['Very similar only', 0.97],
] as const;

const STRENGTH_TIPS: Record<Strength, string> = {
  Strict: '0.95 — only very confident matches',
  Loose: '0.85 — broader, catches reformatted files',
};

const sortsOf = (tab: Tab): DuplicateSort[] =>
  tab === 'near'
    ? ['wasted', 'count', 'name', 'similarity-high', 'similarity-low']
    : ['wasted', 'count', 'name'];

export function DuplicateTabs(props: {
  tab: Tab;
  counts: Record<Tab, number>;
  onOpen: (tab: Tab) => void;
}) {
  const labels: [Tab, string][] = [
    ['identical', `Identical (${props.counts.identical})`],
    ['near', `Near-matches (${props.counts.near})`],
    ['excluded', `Excluded (${props.counts.excluded})`],
  ];
  return (
    <div
      role="tablist"
      className="mb-4 inline-flex rounded-lg border border-[var(--border-subtle)] p-0.5 text-[12px]"
    >
      {labels.map(([id, label]) => (
        <button
          key={id}
          role="tab"
          type="button"
          aria-selected={props.tab === id}
          onClick={() => props.onOpen(id)}
          className={`rounded-md px-3 py-1 ${props.tab === id ? 'bg-brand-blue text-white' : 'text-[var(--text-secondary)]'}`}
        >
          {label}
        </button>
      ))}
    </div>
  );
}

export function ExcludedGroups(props: {
  hidden: KeyedGroup[];
  onRestore: (key: string) => void;
  /** Also the set-aside groups that the last scan no longer found. */
  onRestoreAll: () => void;
}) {
  const { hidden, onRestore } = props;
  if (hidden.length === 0)
    return <p className="text-[12px] text-[var(--text-tertiary)]">No excluded groups</p>;
  return (
    <div className="flex flex-col gap-1">
      <div className="flex items-center text-[12px] text-[var(--text-secondary)]">
        {plural(hidden.length, 'group')} hidden from the duplicates list
        <button
          type="button"
          onClick={props.onRestoreAll}
          className="ml-auto flex items-center gap-1 text-brand-blue"
        >
          <RotateCcw size={12} />
          Restore all
        </button>
      </div>
      {hidden.map(({ group, key }) => (
        <div key={key} className="flex items-center gap-2 text-[12px] text-[var(--text-primary)]">
          <FileThumb file={group.files[0]!} size={22} kindOf={group.files[0]!.extension} />
          <span className="flex-1 truncate">
            {group.files[0]!.filename} × {group.count}
          </span>
          <button type="button" onClick={() => onRestore(key)} className="w-[92px] text-brand-blue">
            Restore
          </button>
        </div>
      ))}
    </div>
  );
}

export function ScanBar(props: {
  summary: string;
  tab: Tab;
  strength: Strength;
  scanning: boolean;
  blockedBy: string | null;
  onScan: (strength?: Strength) => void;
  /** Ticks every copy of the shown groups; absent without groups. */
  onCleanAll?: () => void;
}) {
  const { strength, scanning, blockedBy } = props;
  const disabled = scanning || Boolean(blockedBy);
  return (
    <div className="mb-3 flex items-center gap-2 text-[12px] text-[var(--text-secondary)]">
      <span className="flex-1">{props.summary}</span>
      {props.tab === 'near' &&
        (['Strict', 'Loose'] as const).map((choice) => (
          <button
            key={choice}
            type="button"
            aria-pressed={strength === choice}
            title={STRENGTH_TIPS[choice]}
            disabled={disabled}
            onClick={() => props.onScan(choice)}
            className={`rounded px-2 py-0.5 ${strength === choice ? 'bg-[var(--bg-active)] text-brand-blue' : ''}`}
          >
            {choice}
          </button>
        ))}
      {props.onCleanAll && (
        <button
          type="button"
          onClick={props.onCleanAll}
          className="flex items-center gap-1 text-[#EF4444]"
        >
          <Sparkles size={12} />
          Clean All
        </button>
      )}
      <button
        type="button"
        disabled={disabled}
        title={blockedBy ? `Blocked: ${blockedBy} is running` : undefined}
        onClick={() => props.onScan()}
        className="flex items-center gap-1 rounded-md bg-brand-blue px-3 py-1 text-white disabled:opacity-60"
      >
        <RefreshCw size={12} className={scanning ? 'animate-spin-smooth' : ''} />
        Scan
      </button>
    </div>
  );
}

export function GroupFilterBar(props: {
  tab: Tab;
  groups: KeyedGroup[];
  filters: GroupFilters;
  onChange: (changes: Partial<GroupFilters>) => void;
}) {
  const { filters, onChange } = props;
  return (
    <div className="mb-3 flex flex-wrap items-center gap-2 text-[12px]">
      <input
        type="search"
        value={filters.name}
        onChange={(event) => onChange({ name: event.target.value })}
        placeholder="Filter by name..."
        className="w-[180px] min-w-[120px] rounded-lg border border-[var(--border-color)] bg-[var(--bg-primary)] px-2.5 py-1 text-[var(--text-primary)] outline-none"
      />
      <Dropdown
        multi
        label="Extension"
        searchable
        selectAll
        width={180}
        options={extensionOptions(props.groups.map(({ group }) => group)).map((extension) => ({
          value: extension,
          label: `.${extension}`,
        }))}
        selected={filters.extensions}
        onChange={(extensions) => onChange({ extensions })}
      />
      <Dropdown
        label="Sort"
        triggerLabel={SORT_NAMES[filters.sort]}
        width={180}
        options={sortsOf(props.tab).map((sort) => ({ value: sort, label: SORT_NAMES[sort] }))}
        selected={filters.sort}
        onChange={(sort) => onChange({ sort: sort as DuplicateSort })}
      />
    </div>
  );
}

/** The near-match tab's similarity chips, each counting the tab's groups it lets through. */
export function SimilarityChips(props: {
  groups: KeyedGroup[];
  minimum: number;
  onPick: (minimum: number) => void;
}) {
  return (
    <div className="mb-3 flex items-center gap-1.5 text-[12px] text-[var(--text-secondary)]">
      Similarity:
      {SIMILARITY_CHIPS.map(([label, minimum]) => {
        const count = props.groups.filter(({ group }) => group.similarity >= minimum).length;
        const chosen = props.minimum === minimum;
        return (
          <button
            key={label}
            type="button"
            aria-pressed={chosen}
            onClick={() => props.onPick(minimum)}
            className={`rounded-full border px-2 py-0.5 ${chosen ? 'border-brand-blue text-brand-blue' : 'border-[var(--border-subtle)]'}`}
            style={{ opacity: count === 0 ? 0.5 : 1 }}
          >
            {label} {count}
          </button>
        );
      })}
    </div>
  );
}

/** The ticked copies, and the question before they go to the bin. */
export function TrashPanel(props: {
  plan: TrashPlan;
  bytes: number;
  bin: TrashPlace;
  onDeselect: () => void;
  /** Whether the copies went. */
  onTrash: () => Promise<boolean>;
}) {
  const { plan, bytes, bin } = props;
  const [confirming, setConfirming] = useState(false);
  const files = `${plural(plan.paths.length, 'file')} (${formatBytes(bytes)})`;
  const trash = async () => {
    if (plan.paths.length > 0 && (await props.onTrash())) setConfirming(false);
  };
  if (!confirming) {
    if (plan.paths.length === 0) return null;
    return (
      <div className="mb-3 flex items-center gap-2 rounded-lg bg-[var(--bg-secondary)] px-3 py-2 text-[12px]">
        <span className="flex-1">{files}</span>
        <button type="button" onClick={props.onDeselect}>
          Deselect
        </button>
        <button type="button" onClick={() => setConfirming(true)} className="text-[#EF4444]">
          Move to Trash
        </button>
      </div>
    );
  }
  return (
    <div
      role="alertdialog"
      aria-label={`Move ${bin.to}`}
      className="mb-3 rounded-lg border border-[rgba(239,68,68,0.35)] bg-[var(--bg-secondary)] px-3 py-2 text-[12px]"
    >
      <p className="flex items-center gap-1.5 font-semibold text-[var(--text-primary)]">
        <AlertTriangle size={13} color="#EF4444" />
        Move {files} {bin.to}?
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
  );
}

export function TrashOutcome({ report, bin }: { report: TrashReport; bin: TrashPlace }) {
  return (
    <p className="mb-3 flex items-center gap-1.5 text-[12px] text-[#22C55E]">
      <Check size={13} />
      Moved {plural(report.trashed, 'file')} {bin.to}
      {report.failed > 0 && ` (${report.failed} failed)`}
    </p>
  );
}

/** Ticking the shown groups, to set them aside together. */
export function GroupPicker(props: {
  shown: KeyedGroup[];
  picked: Set<string>;
  onPick: (keys: string[]) => void;
  onExclude: () => void;
}) {
  const { shown, picked } = props;
  const shownPicked = shown.filter(({ key }) => picked.has(key)).length;
  return (
    <div className="mb-2 flex items-center gap-2 text-[12px] text-[var(--text-secondary)]">
      <input
        type="checkbox"
        aria-label="Select all shown groups"
        checked={shownPicked === shown.length}
        ref={(box) => {
          if (box) box.indeterminate = shownPicked > 0 && shownPicked < shown.length;
        }}
        onChange={(event) => props.onPick(event.target.checked ? shown.map(({ key }) => key) : [])}
      />
      <span className="flex-1">
        {picked.size > 0
          ? `${plural(picked.size, 'group')} selected`
          : 'Select groups to exclude in bulk'}
      </span>
      {picked.size > 0 && (
        <>
          <button type="button" onClick={() => props.onPick([])}>
            Clear
          </button>
          <button type="button" onClick={props.onExclude} className="flex items-center gap-1">
            <Ban size={12} />
            Exclude selected
          </button>
        </>
      )}
    </div>
  );
}
