// The File Types tab: how many files of each extension the index holds, and
// switching content indexing off or on per extension or per category.

import { useEffect, useMemo, useState } from 'react';
import { ChevronDown, ChevronRight } from 'lucide-react';
import * as core from '../../../api/commands';
import { useCommand } from '../../../api/useCommand';
import { formatBytesOrDash, formatCount } from '../../../lib/format';
import { appStore, useAppStore } from '../../pageStore';
import {
  CONTENT_CATEGORIES,
  NO_FILES,
  categoryState,
  categoryTotals,
  countMap,
  filenameOnlyCategories,
  shownExtensions,
  toggleCategory,
  type Category,
  type CategoryState,
  type ExtensionStats,
  type TypeSort,
} from './fileTypes';

const PILLS: Record<CategoryState, { text: string; colour: string; title: string }> = {
  'all-disabled': {
    text: 'All disabled',
    colour: '239,68,68',
    title: 'Click to enable all in this category',
  },
  partial: {
    text: 'Partial',
    colour: '245,158,11',
    title: 'Click to disable all in this category',
  },
  'all-enabled': {
    text: 'All enabled',
    colour: '34,197,94',
    title: 'Click to disable all in this category',
  },
};

const sizeSuffix = (size: number, joiner: string) =>
  size > 0 ? `${joiner}${formatBytesOrDash(size)}` : '';

function FilenameOnlyBadge() {
  return (
    <span
      title="Indexed by filename + metadata only — content not extracted"
      className="rounded-full bg-[rgba(245,158,11,0.12)] px-2 py-px text-[10px] font-semibold text-[#F59E0B]"
    >
      Filename only
    </span>
  );
}

function ExtensionChip({
  extension,
  stats,
  filenameOnly,
  disabled,
}: {
  extension: string;
  stats: ExtensionStats;
  filenameOnly: boolean;
  disabled: boolean;
}) {
  const base = 'rounded-md border px-[11px] py-[5px] text-[11px]';
  const label = (
    <>
      .{extension}
      {stats.count > 0 && (
        <span className="ml-1.5 text-[10px] opacity-70">
          {stats.count}
          {sizeSuffix(stats.size, ' · ')}
        </span>
      )}
    </>
  );
  if (filenameOnly)
    return (
      <span
        title={`${stats.count} ${stats.count === 1 ? 'file' : 'files'} indexed by filename only (content not extracted).${sizeSuffix(stats.size, ' ')}${stats.size > 0 ? ' on disk.' : ''}`}
        className={`${base} cursor-default border-[var(--border-subtle)] bg-[var(--bg-primary)] italic text-[var(--text-tertiary)] opacity-70`}
      >
        {label}
      </span>
    );
  return (
    <button
      type="button"
      aria-pressed={!disabled}
      title={`Disabling stops indexing on next reindex; existing files stay searchable. ${stats.count} indexed${sizeSuffix(stats.size, ' · ')}`}
      onClick={() => void appStore.getState().toggleExtension(extension)}
      className={
        disabled
          ? `${base} border-[var(--border-subtle)] bg-[var(--bg-primary)] text-[var(--text-tertiary)] line-through opacity-55`
          : `${base} border-brand-blue/25 bg-[var(--bg-active)] text-[var(--text-primary)]`
      }
    >
      {label}
    </button>
  );
}

function CategoryCard({
  category,
  extensions,
  counts,
  disabled,
  folded,
  onFold,
}: {
  category: Category;
  extensions: string[];
  counts: Map<string, ExtensionStats>;
  disabled: string[];
  folded: boolean;
  onFold: () => void;
}) {
  const totals = categoryTotals(category, counts);
  const pill = PILLS[categoryState(category, disabled)];
  const togglePill = (event: React.SyntheticEvent) => {
    event.stopPropagation();
    void appStore.getState().setDisabledExtensions(toggleCategory(category, disabled));
  };
  return (
    <section
      aria-label={category.name}
      className="rounded-[var(--card-radius)] bg-[var(--bg-secondary)] px-4 py-3 shadow-[var(--shadow-sm)]"
    >
      <div
        role="button"
        tabIndex={0}
        aria-expanded={!folded}
        onClick={onFold}
        onKeyDown={(event) =>
          event.key === 'Enter' && event.target === event.currentTarget && onFold()
        }
        className="flex cursor-pointer items-center gap-2"
      >
        {folded ? <ChevronRight size={13} /> : <ChevronDown size={13} />}
        <span className="text-[12.5px] font-semibold text-[var(--text-primary)]">
          {category.name}
        </span>
        {category.filenameOnly && <FilenameOnlyBadge />}
        <span className="text-[11px] text-[var(--text-tertiary)]">
          {totals.count === 0
            ? 'no files'
            : `${formatCount(totals.count)} ${totals.count === 1 ? 'file' : 'files'}`}
          {sizeSuffix(totals.size, ' · ')}
        </span>
        {!category.filenameOnly && (
          <span
            role="button"
            tabIndex={0}
            title={pill.title}
            onClick={togglePill}
            onKeyDown={(event) => event.key === 'Enter' && togglePill(event)}
            className="ml-auto rounded-full px-2 py-px text-[10.5px] font-semibold"
            style={{ color: `rgb(${pill.colour})`, background: `rgba(${pill.colour},0.10)` }}
          >
            {pill.text}
          </span>
        )}
      </div>
      {!folded && (
        <div className="mt-2.5 flex flex-wrap gap-1.5">
          {extensions.map((extension) => (
            <ExtensionChip
              key={extension}
              extension={extension}
              stats={counts.get(extension) ?? NO_FILES}
              filenameOnly={category.filenameOnly}
              disabled={disabled.includes(extension)}
            />
          ))}
        </div>
      )}
    </section>
  );
}

export function FileTypesPanel() {
  const disabled = useAppStore((state) => state.disabledExtensions);
  const [search, setSearch] = useState('');
  const [sort, setSort] = useState<TypeSort>('files');
  const [folded, setFolded] = useState<Set<string>>(new Set());

  const records = useCommand(core.getExtensionCounts, {
    log: 'Failed to load extension counts:',
    send: [],
  }).answer;
  const counts = useMemo(() => countMap(records ?? []), [records]);

  useEffect(() => {
    void appStore.getState().loadDisabledExtensions();
  }, []);

  const card = (category: Category) => {
    const extensions = shownExtensions(category, counts, search, sort);
    if (!extensions) return null;
    return (
      <CategoryCard
        key={category.name}
        category={category}
        extensions={extensions}
        counts={counts}
        disabled={disabled}
        folded={folded.has(category.name)}
        onFold={() =>
          setFolded((previous) => {
            const next = new Set(previous);
            if (!next.delete(category.name)) next.add(category.name);
            return next;
          })
        }
      />
    );
  };

  return (
    <div className="flex flex-col gap-3">
      <div className="flex items-center gap-2 rounded-[var(--card-radius)] bg-[var(--bg-secondary)] p-3 shadow-[var(--shadow-sm)]">
        <input
          type="search"
          value={search}
          onChange={(event) => setSearch(event.target.value)}
          placeholder="Search file types (e.g. pdf, mp3, py)"
          className="flex-1 rounded-lg border border-[var(--border-color)] bg-[var(--bg-primary)] px-3 py-1.5 text-[12px] text-[var(--text-primary)] outline-none"
        />
        <select
          aria-label="Sort"
          value={sort}
          onChange={(event) => setSort(event.target.value as TypeSort)}
          className="rounded-lg border border-[var(--border-color)] bg-[var(--bg-primary)] px-2 py-1.5 text-[12px] text-[var(--text-primary)]"
        >
          <option value="files">Sort: most files</option>
          <option value="name">Sort: A → Z</option>
        </select>
      </div>
      {CONTENT_CATEGORIES.map(card)}
      <section
        aria-label="Other"
        className="rounded-[var(--card-radius)] border border-[var(--border-subtle)] p-3"
      >
        <div className="mb-1 flex items-center gap-2">
          <span className="text-[12.5px] font-semibold text-[var(--text-primary)]">Other</span>
          <FilenameOnlyBadge />
        </div>
        <p className="mb-2.5 text-[11px] text-[var(--text-tertiary)]">
          Quillstone indexes these files by name + metadata; content is not extracted.
        </p>
        <div className="flex flex-col gap-2">{filenameOnlyCategories(counts).map(card)}</div>
      </section>
    </div>
  );
}
