// The Duplicates view: scans the index for copies, proposes a file to keep
// per group and moves the chosen surplus copies to the Recycle Bin (the Trash
// on a Linux desktop).

import { useMemo, useState } from 'react';
import { Check } from 'lucide-react';
import type { DuplicateGroup } from '../../../api/types';
import { formatBytes, plural } from '../../../lib/format';
import { trashPlace } from '../../../lib/platform';
import {
  DuplicateTabs,
  ExcludedGroups,
  GroupFilterBar,
  GroupPicker,
  ScanBar,
  SimilarityChips,
  TrashOutcome,
  TrashPanel,
  type KeyedGroup,
  type Tab,
} from './DuplicateControls';
import { DuplicateGroupCard } from './DuplicateGroupCard';
import {
  duplicateGroupKey,
  filterGroups,
  pickKeepFile,
  planTrash,
  type GroupFilters,
} from './duplicateGroups';
import {
  useDuplicateScan,
  useExcludedGroups,
  useTicks,
  useTrashCopies,
  type Strength,
} from './useDuplicates';

const freshFilters = (tab: Tab): GroupFilters => ({
  name: '',
  extensions: [],
  minSimilarity: 0,
  sort: tab === 'near' ? 'similarity-high' : 'wasted',
});

const copiesOf = (group: DuplicateGroup) => {
  const kept = pickKeepFile(group);
  return group.files.filter((file) => file !== kept).map((file) => file.path);
};

/** The bytes of the planned paths, each file counted once. */
function plannedBytes(groups: DuplicateGroup[], paths: string[]): number {
  const sizes = new Map<string, number>();
  for (const file of groups.flatMap((group) => group.files)) {
    if (paths.includes(file.path) && !sizes.has(file.path)) sizes.set(file.path, file.size_bytes);
  }
  return [...sizes.values()].reduce((sum, size) => sum + size, 0);
}

function scanSummary(scanned: boolean, tab: Tab, tabGroups: KeyedGroup[], shown: number) {
  if (!scanned) return 'Click Scan to check';
  if (tabGroups.length === 0) return noneFound(tab);
  if (shown < tabGroups.length) return `${shown} of ${tabGroups.length} groups visible`;
  const wasted = tabGroups.reduce((sum, { group }) => sum + group.wasted_bytes, 0);
  return `${plural(tabGroups.length, 'group')} — ${formatBytes(wasted)} wasted`;
}

const noneFound = (tab: Tab) =>
  tab === 'near' ? 'No near-matches found' : 'No identical duplicates found';

/** The scan's groups, keyed, as the tabs share them out. */
function tabGroupsOf(keyed: KeyedGroup[], excluded: Set<string>, tab: Tab, filters: GroupFilters) {
  const visible = keyed.filter(({ key }) => !excluded.has(key));
  const identical = visible.filter(({ group }) => group.match_type === 'identical');
  const near = visible.filter(({ group }) => group.match_type === 'near');
  const hidden = keyed.filter(({ key }) => excluded.has(key));
  const tabGroups = tab === 'identical' ? identical : near;
  const shown = filterGroups(tabGroups, filters, tab === 'near');
  return { identical, near, hidden, tabGroups, shown };
}

type Ticks = ReturnType<typeof useTicks>;

/** The filters of a tab that has groups; the near-match tab's similarity chips too. */
function TabFilters(props: {
  tab: Tab;
  groups: KeyedGroup[];
  filters: GroupFilters;
  onChange: (changes: Partial<GroupFilters>) => void;
}) {
  const { groups, filters, onChange } = props;
  if (groups.length === 0) return null;
  return (
    <>
      <GroupFilterBar tab={props.tab} groups={groups} filters={filters} onChange={onChange} />
      {props.tab === 'near' && (
        <SimilarityChips
          groups={groups}
          minimum={filters.minSimilarity}
          onPick={(minSimilarity) => onChange({ minSimilarity })}
        />
      )}
    </>
  );
}

/** The shown groups' cards, one open at a time. */
function GroupCards(props: {
  shown: KeyedGroup[];
  copies: Ticks;
  picked: Ticks;
  expanded: string | null;
  onExpand: (key: string | null) => void;
  onExclude: (keys: string[]) => void;
}) {
  const { copies, picked, expanded } = props;
  return (
    <div className="flex flex-col gap-1">
      {props.shown.map(({ group, key }) => (
        <DuplicateGroupCard
          key={key}
          group={group}
          expanded={expanded === key}
          selected={copies.ticked}
          groupSelected={picked.ticked.has(key)}
          onExpand={() => props.onExpand(expanded === key ? null : key)}
          onTick={copies.toggle}
          onSelectCopies={(select) =>
            copies.change((next) => {
              if (select) copiesOf(group).forEach((path) => next.add(path));
              else group.files.forEach((file) => next.delete(file.path));
            })
          }
          onExclude={() => props.onExclude([key])}
          onTickGroup={() => picked.toggle(key)}
        />
      ))}
    </div>
  );
}

export function DuplicatesView() {
  const scan = useDuplicateScan();
  const { excluded, exclude, restore } = useExcludedGroups();
  const copies = useTicks();
  const picked = useTicks();
  const [tab, setTab] = useState<Tab>('identical');
  const [filters, setFilters] = useState<GroupFilters>(() => freshFilters('identical'));
  const [expanded, setExpanded] = useState<string | null>(null);
  const trash = useTrashCopies(() => {
    copies.replace([]);
    scan.scan();
  });
  const bin = trashPlace();

  const keyed = useMemo(
    () => scan.groups.map((group) => ({ group, key: duplicateGroupKey(group) })),
    [scan.groups],
  );
  const { identical, near, hidden, tabGroups, shown } = tabGroupsOf(keyed, excluded, tab, filters);
  const plan = planTrash(copies.ticked, scan.groups);

  const rescan = (strength?: Strength) => scan.scan(strength) && trash.clearOutcome();
  const openTab = (next: Tab) => {
    setTab(next);
    setFilters(freshFilters(next));
    picked.replace([]);
  };
  const excludeGroups = (keys: string[]) => {
    if (keys.length === 0) return;
    exclude(keys);
    const leaving = new Set(keys);
    const leavingGroups = keyed.filter(({ key }) => leaving.has(key));
    copies.change((next) =>
      leavingGroups.forEach(({ group }) => group.files.forEach((file) => next.delete(file.path))),
    );
    picked.change((next) => keys.forEach((key) => next.delete(key)));
  };

  return (
    <div className="page-enter max-w-[700px]">
      <h1 className="text-[22px] font-bold text-[var(--text-primary)]">Duplicates</h1>
      <p className="mb-5 text-[13px] text-[var(--text-secondary)]">
        Find and remove duplicate files to free up disk space.
      </p>
      <DuplicateTabs
        tab={tab}
        counts={{ identical: identical.length, near: near.length, excluded: hidden.length }}
        onOpen={openTab}
      />
      {tab === 'excluded' ? (
        <ExcludedGroups
          hidden={hidden}
          onRestore={(key) => restore([key])}
          onRestoreAll={() => restore([...excluded])}
        />
      ) : (
        <>
          <ScanBar
            summary={scanSummary(scan.scanned, tab, tabGroups, shown.length)}
            tab={tab}
            strength={scan.strength}
            scanning={scan.scanning}
            blockedBy={scan.blockedBy}
            onScan={rescan}
            onCleanAll={
              tabGroups.length > 0
                ? () => copies.replace(shown.flatMap(({ group }) => copiesOf(group)))
                : undefined
            }
          />
          <TabFilters
            tab={tab}
            groups={tabGroups}
            filters={filters}
            onChange={(changes) => setFilters({ ...filters, ...changes })}
          />
          <TrashPanel
            plan={plan}
            bytes={plannedBytes(scan.groups, plan.paths)}
            bin={bin}
            onDeselect={() => copies.replace([])}
            onTrash={() => trash.run(plan.paths)}
          />
          {trash.outcome && <TrashOutcome report={trash.outcome} bin={bin} />}
          {shown.length > 0 && (
            <GroupPicker
              shown={shown}
              picked={picked.ticked}
              onPick={picked.replace}
              onExclude={() => excludeGroups([...picked.ticked])}
            />
          )}
          <GroupCards
            shown={shown}
            copies={copies}
            picked={picked}
            expanded={expanded}
            onExpand={setExpanded}
            onExclude={excludeGroups}
          />
          <ScanOutcome
            scanned={scan.scanned}
            tab={tab}
            groups={tabGroups.length}
            shown={shown.length}
            strict={scan.strength === 'Strict'}
            onLooseScan={() => rescan('Loose')}
          />
        </>
      )}
    </div>
  );
}

/** What a scan found nothing of, and the way to a broader near-match scan. */
function ScanOutcome(props: {
  scanned: boolean;
  tab: Tab;
  groups: number;
  shown: number;
  strict: boolean;
  onLooseScan: () => void;
}) {
  if (!props.scanned) return null;
  if (props.groups > 0)
    return props.shown === 0 ? (
      <p className="mt-2 text-[12px] text-[var(--text-tertiary)]">
        No duplicates match your filters
      </p>
    ) : null;
  return (
    <>
      <p className="mt-2 flex items-center gap-1.5 text-[12px] text-[var(--text-secondary)]">
        <Check size={13} color="#22C55E" />
        {noneFound(props.tab)}
      </p>
      {props.tab === 'near' && props.strict && (
        <button
          type="button"
          onClick={props.onLooseScan}
          className="mt-2 text-[12px] text-brand-blue"
        >
          Try a Loose scan (≥ 85%) →
        </button>
      )}
    </>
  );
}
