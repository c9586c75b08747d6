// The files indexed most recently, a page of 50 at a time, filtered locally.

import { useState } from 'react';
import { Clock } from 'lucide-react';
import * as core from '../../../api/commands';
import { useCommand } from '../../../api/useCommand';
import type { RecentFile } from '../../../api/types';
import { formatAge } from '../../../lib/format';
import { SectionHeading } from './SectionHeading';
import { tint } from '../../../lib/color';

const PAGE_SIZE = 50;
const MAX_PAGES = 99;
const COLLAPSED_ROWS = 3;

const EXTENSION_COLOURS: Record<string, string> = {};
for (const [colour, extensions] of Object.entries({
  '#EF4444': 'pdf java',
  '#3B82F6': 'docx py ts css',
  '#22C55E': 'xlsx jpg png',
  '#F59E0B': 'pptx js json',
  '#9CA3AF': 'txt md',
  '#F97316': 'rs html',
  '#06B6D4': 'go',
  '#8B5CF6': 'mp3',
  '#EC4899': 'mp4',
}))
  for (const extension of extensions.split(' ')) EXTENSION_COLOURS[extension] = colour;

export const extensionColour = (extension: string) =>
  EXTENSION_COLOURS[extension.toLowerCase()] ?? '#6B7280';

export const pageCount = (total: number) => Math.min(Math.ceil(total / PAGE_SIZE), MAX_PAGES);

export function filterFiles(files: RecentFile[], filter: string): RecentFile[] {
  const needle = filter.toLowerCase();
  if (!needle) return files;
  return files.filter((file) =>
    [file.filename, file.extension, file.path].some((field) =>
      field.toLowerCase().includes(needle),
    ),
  );
}

export function RecentActivity() {
  const [page, setPage] = useState(1);
  const [filter, setFilter] = useState('');
  const [expanded, setExpanded] = useState(false);
  // A late answer for a page no longer chosen does not replace the list.
  const recent = useCommand(core.getRecentFiles, {
    log: 'get_recent_files failed:',
    send: [PAGE_SIZE, (page - 1) * PAGE_SIZE],
  });
  const files = recent.answer?.files ?? [];
  const total = recent.answer?.total ?? 0;

  const matching = filterFiles(files, filter);
  const shown = expanded ? matching : matching.slice(0, COLLAPSED_ROWS);
  const pages = pageCount(total);

  return (
    <section>
      <div className="mb-3 flex items-center">
        <SectionHeading icon={Clock}>Recent Activity</SectionHeading>
        {expanded ? (
          <button
            type="button"
            className="ml-auto text-[12px] text-[var(--text-tertiary)]"
            onClick={() => {
              setExpanded(false);
              setFilter('');
            }}
          >
            Collapse
          </button>
        ) : (
          files.length > COLLAPSED_ROWS && (
            <button
              type="button"
              className="ml-auto text-[12px] text-brand-blue"
              onClick={() => setExpanded(true)}
            >
              View more
            </button>
          )
        )}
      </div>
      {expanded && (
        <input
          value={filter}
          onChange={(event) => setFilter(event.target.value)}
          placeholder="Search indexed files..."
          className="mb-2 w-full rounded-lg border border-[var(--border-subtle)] bg-[var(--bg-secondary)] px-3 py-2 text-[12px] text-[var(--text-primary)]"
        />
      )}
      {shown.length === 0 ? (
        <div className="rounded-[var(--card-radius)] border border-[var(--border-subtle)] bg-[var(--bg-secondary)] p-8 text-center text-[12px] text-[var(--text-tertiary)]">
          {filter ? 'No files match your search' : 'No recent activity'}
        </div>
      ) : (
        <ul className="divide-y divide-[var(--border-subtle)] rounded-[var(--card-radius)] border border-[var(--border-subtle)] bg-[var(--bg-secondary)]">
          {shown.map((file) => {
            const colour = extensionColour(file.extension);
            return (
              <li key={file.id} className="flex items-center gap-2.5 px-4 py-2.5">
                <span
                  className="rounded-[3px] px-[5px] py-px text-[9px] font-semibold uppercase"
                  style={{ color: colour, background: `${tint(colour, 0.125)}` }}
                >
                  .{file.extension}
                </span>
                <span className="flex-1 truncate text-[12px] text-[var(--text-primary)]">
                  {file.filename}
                </span>
                <span className="text-[11px] text-[var(--text-tertiary)]">
                  {formatAge(file.indexed_at)}
                </span>
              </li>
            );
          })}
        </ul>
      )}
      {expanded && pages > 1 && (
        <div className="mt-2 flex items-center gap-2 text-[12px] text-[var(--text-tertiary)]">
          <button
            type="button"
            aria-label="Previous page"
            disabled={page <= 1}
            onClick={() => setPage(page - 1)}
            className="h-7 w-7 rounded disabled:opacity-40"
          >
            {'<'}
          </button>
          <select
            aria-label="Page"
            value={page}
            onChange={(event) => setPage(Number(event.target.value))}
            className="rounded border border-[var(--border-subtle)] bg-[var(--bg-secondary)] px-1"
          >
            {Array.from({ length: pages }, (_, index) => (
              <option key={index} value={index + 1}>
                Page {index + 1}
              </option>
            ))}
          </select>
          <button
            type="button"
            aria-label="Next page"
            disabled={page >= pages}
            onClick={() => setPage(page + 1)}
            className="h-7 w-7 rounded disabled:opacity-40"
          >
            {'>'}
          </button>
          <span>
            of {pages} ({total.toLocaleString()} files)
          </span>
        </div>
      )}
    </section>
  );
}
