// One group of duplicates: its header with the bulk-exclusion tick, and,
// expanded, its files with the kept one marked and per-file actions.

import { useState } from 'react';
import {
  Ban,
  ChevronDown,
  ChevronRight,
  Code,
  ExternalLink,
  File,
  FileText,
  FolderOpen,
  Image,
  Music,
  Video,
} from 'lucide-react';
import * as core from '../../../api/commands';
import type { DuplicateFile, DuplicateGroup } from '../../../api/types';
import { useCommand } from '../../../api/useCommand';
import { assetUrl } from '../../../bridge';
import { formatBytes, formatDaysAgo } from '../../../lib/format';
import {
  fileKind,
  pickKeepFile,
  shortenPath,
  similarityBand,
  type FileKind,
} from './duplicateGroups';
import { BRAND, tint } from '../../../lib/color';

const BAND_LOOKS = {
  very_high: { label: 'Very similar', colour: '#EF4444', background: 'rgba(239,68,68,0.14)' },
  high: { label: 'Likely similar', colour: '#F97316', background: 'rgba(249,115,22,0.14)' },
  medium: { label: 'Possibly similar', colour: '#D97706', background: 'rgba(245,158,11,0.14)' },
};

const KIND_ICONS: Record<FileKind, typeof File> = {
  image: Image,
  code: Code,
  music: Music,
  video: Video,
  text: FileText,
  other: File,
};

/** The image itself for image files (hidden when it fails to load), else the type icon. */
export function FileThumb({
  file,
  size,
  kindOf,
}: {
  file: DuplicateFile;
  size: number;
  kindOf: string;
}) {
  const [failed, setFailed] = useState(false);
  const kind = fileKind(kindOf);
  if (kind === 'image' && !failed)
    return (
      <img
        src={assetUrl(file.path)}
        alt=""
        onError={() => setFailed(true)}
        className="shrink-0 rounded object-cover"
        style={{ width: size, height: size }}
      />
    );
  if (kind === 'image') return <span className="shrink-0" style={{ width: size }} />;
  const Icon = KIND_ICONS[kind];
  return <Icon size={Math.round(size * 0.6)} className="shrink-0 text-[var(--text-tertiary)]" />;
}

export interface DuplicateGroupCardProps {
  group: DuplicateGroup;
  expanded: boolean;
  selected: Set<string>;
  groupSelected: boolean;
  onExpand: () => void;
  onTick: (path: string) => void;
  onSelectCopies: (select: boolean) => void;
  onExclude: () => void;
  onTickGroup: () => void;
}

export function DuplicateGroupCard(props: DuplicateGroupCardProps) {
  const { group, expanded, selected } = props;
  const kept = pickKeepFile(group);
  const first = group.files[0]!;
  const copies = group.files.filter((file) => file !== kept);
  const allCopies = copies.every((file) => selected.has(file.path));
  const band = BAND_LOOKS[similarityBand(group)];
  const openFile = useCommand(core.openFile);
  const openFolder = useCommand(core.openFolder);
  const open = (file: DuplicateFile) => void openFile.run(file.path);
  return (
    <article
      aria-label={first.filename}
      className="rounded-[var(--card-radius)] border bg-[var(--bg-secondary)]"
      style={
        props.groupSelected
          ? { background: tint(BRAND, 0.06), borderColor: tint(BRAND, 0.35) }
          : { borderColor: 'var(--border-subtle)' }
      }
    >
      <div className="flex items-center gap-2 px-3 py-2.5">
        <input
          type="checkbox"
          title="Select group"
          aria-label={`Select group ${first.filename}`}
          checked={props.groupSelected}
          onChange={props.onTickGroup}
        />
        <button
          type="button"
          aria-expanded={expanded}
          onClick={props.onExpand}
          className="flex min-w-0 flex-1 items-center gap-2 text-left text-[13px]"
        >
          {expanded ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
          <FileThumb file={first} size={28} kindOf={first.extension} />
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
      </div>
      {expanded && (
        <div className="border-t border-[var(--border-subtle)] px-3 py-2">
          <div className="mb-2 flex gap-2 text-[12px]">
            <button
              type="button"
              onClick={() => props.onSelectCopies(!allCopies)}
              className="text-brand-blue"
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
            <div key={file.path} className="flex items-center gap-2 py-1 text-[12px]">
              <input
                type="checkbox"
                aria-label={`Select ${file.path}`}
                className="accent-[#EF4444]"
                checked={selected.has(file.path)}
                onChange={() => props.onTick(file.path)}
              />
              <FileThumb file={file} size={22} kindOf={first.extension} />
              <button type="button" onClick={() => open(file)} className="min-w-0 flex-1 text-left">
                <span className="block truncate text-[var(--text-primary)]">
                  {file.filename}
                  {file === kept && (
                    <span className="ml-1.5 rounded bg-[rgba(34,197,94,0.14)] px-1 text-[9px] font-semibold text-[#22C55E]">
                      KEEP
                    </span>
                  )}
                </span>
                <span className="block truncate text-[11px] text-[var(--text-tertiary)]">
                  {shortenPath(file.path)}
                </span>
              </button>
              <span className="text-[var(--text-tertiary)]">{formatBytes(file.size_bytes)}</span>
              <span className="text-[var(--text-tertiary)]">{formatDaysAgo(file.modified_at)}</span>
              <button
                type="button"
                title="Open folder"
                onClick={() => void openFolder.run(file.path)}
                className="rounded p-1 text-[var(--text-tertiary)] hover:bg-[var(--bg-hover)]"
              >
                <FolderOpen size={12} />
              </button>
              <button
                type="button"
                title="Open file"
                onClick={() => open(file)}
                className="rounded p-1 text-[var(--text-tertiary)] hover:bg-[var(--bg-hover)]"
              >
                <ExternalLink size={12} />
              </button>
            </div>
          ))}
        </div>
      )}
    </article>
  );
}
