// The result rows of the overlay's card, their context menu and the empty
// view.

import { useCallback, useEffect, useRef, useState, type DragEvent, type MouseEvent } from 'react';
import {
  Code,
  File,
  FileText,
  Image as ImageIcon,
  Music,
  Loader2,
  SearchX,
  Video,
  type LucideIcon,
} from 'lucide-react';
import type { SearchResult } from '../../api/types';
import { assetUrl } from '../../bridge';
import { useCloseOnOtherDropdown, useDropdownId } from '../../lib/dropdown';
import { formatAgeWeeks, formatBytes } from '../../lib/format';
import { ResultContextMenu, type RowActions } from './ResultContextMenu';
import {
  extensionColor,
  folderText,
  hasThumbnail,
  highlightPieces,
  rowKeys,
  snippetText,
  matchTypeColors,
  moreSectionsText,
  pinnedDocOf,
  RESULT_DRAG_TYPES,
  rowIconKind,
  type RowIconKind,
} from './results';
import { BRAND, tint } from '../../lib/color';

const ROW_ICONS: Record<RowIconKind, LucideIcon> = {
  document: FileText,
  code: Code,
  image: ImageIcon,
  music: Music,
  video: Video,
  file: File,
};

interface Props extends RowActions {
  rows: SearchResult[];
  selectedIndex: number;
  onSelect: (index: number, row: SearchResult) => void;
  onCtrlClick: (row: SearchResult) => void;
  pinnedFileIds: number[];
  activePinFileId: number | null;
  similarSourceFileId: number | null;
  searching: boolean;
  queryText: string;
  committed: boolean;
}

function Thumbnail({ row }: { row: SearchResult }) {
  const [failed, setFailed] = useState(false);
  const Icon = ROW_ICONS[rowIconKind(row.extension)];
  return (
    <div
      style={{
        width: 36,
        height: 36,
        flexShrink: 0,
        borderRadius: 6,
        overflow: 'hidden',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        background: 'var(--overlay-bg-subtle)',
      }}
    >
      {hasThumbnail(row.extension) ? (
        failed ? (
          <span style={{ fontSize: 9, fontWeight: 700, color: 'var(--overlay-text-faint)' }}>
            IMG
          </span>
        ) : (
          <img
            src={assetUrl(row.file_path)}
            alt=""
            loading="lazy"
            onError={() => setFailed(true)}
            style={{ width: '100%', height: '100%', objectFit: 'cover' }}
          />
        )
      ) : (
        <Icon size={16} style={{ color: 'var(--overlay-text-muted)' }} />
      )}
    </div>
  );
}

function Snippet({ text, query }: { text: string; query: string }) {
  return (
    <div
      className="line-clamp-2"
      style={{ fontSize: 12, lineHeight: 1.5, color: 'var(--overlay-text-secondary)' }}
    >
      {highlightPieces(text, query).map((piece, index) =>
        piece.hit ? (
          <mark
            key={index}
            style={{
              background: 'var(--overlay-highlight)',
              color: 'var(--overlay-text)',
              borderRadius: 2,
              margin: '0 2px',
            }}
          >
            {piece.text}
          </mark>
        ) : (
          <span key={index}>{piece.text}</span>
        ),
      )}
    </div>
  );
}

type RowLook = 'source' | 'active-pin' | 'pinned' | 'selected' | 'plain';

const LOOKS: Record<Exclude<RowLook, 'plain'>, { background: string; bar: string }> = {
  source: { background: 'rgba(139,92,246,0.12)', bar: '#8B5CF6' },
  'active-pin': { background: tint(BRAND, 0.12), bar: BRAND },
  pinned: { background: 'rgba(139,92,246,0.08)', bar: '#8B5CF6' },
  selected: { background: tint(BRAND, 0.1), bar: BRAND },
};

function ResultRow(props: {
  row: SearchResult;
  index: number;
  look: RowLook;
  queryText: string;
  onClick: (event: MouseEvent) => void;
  onContextMenu: (event: MouseEvent) => void;
}) {
  const { row, look } = props;
  const ref = useRef<HTMLDivElement>(null);
  const colors = look === 'plain' ? null : LOOKS[look];
  const badge = matchTypeColors(row.match_type);
  const more = moreSectionsText(row.matching_chunk_count);
  const color = extensionColor(row.extension);

  useEffect(() => {
    if (look === 'selected' || look === 'active-pin') {
      ref.current?.scrollIntoView?.({ block: 'nearest', behavior: 'smooth' });
    }
  }, [look]);

  const onDragStart = (event: DragEvent) => {
    const payload = JSON.stringify(pinnedDocOf(row));
    for (const type of RESULT_DRAG_TYPES) event.dataTransfer.setData(type, payload);
    event.dataTransfer.setData('text/plain', row.filename);
    event.dataTransfer.effectAllowed = 'copy';
    console.debug('[qs] drag start', row.filename);
  };

  return (
    <div
      ref={ref}
      role="option"
      aria-selected={look === 'selected' || look === 'active-pin'}
      tabIndex={0}
      draggable
      onDragStart={onDragStart}
      onClick={props.onClick}
      onContextMenu={props.onContextMenu}
      className={look === 'plain' || look === 'selected' ? 'qs-result-row' : undefined}
      style={{
        display: 'flex',
        gap: 10,
        padding: '10px 16px',
        userSelect: 'none',
        cursor: 'pointer',
        background: colors?.background,
        boxShadow: `inset 2px 0 0 ${colors?.bar ?? 'transparent'}`,
        animation: `resultSlideIn 0.15s ease-out ${Math.min(props.index, 10) * 20}ms backwards`,
      }}
    >
      <Thumbnail row={row} />
      <div style={{ display: 'flex', flexDirection: 'column', gap: 2, minWidth: 0, flex: 1 }}>
        <div style={{ display: 'flex', alignItems: 'center', gap: 8, minWidth: 0 }}>
          <span
            style={{
              fontSize: 13,
              fontWeight: 600,
              color: 'var(--overlay-text)',
              overflow: 'hidden',
              textOverflow: 'ellipsis',
              whiteSpace: 'nowrap',
            }}
          >
            {row.filename}
          </span>
          <span
            style={{
              fontSize: 9,
              fontWeight: 700,
              letterSpacing: '0.05em',
              textTransform: 'uppercase',
              padding: '1px 5px',
              borderRadius: 4,
              color,
              background: `${tint(color, 0.125)}`,
            }}
          >
            {row.extension.replace(/^\./, '')}
          </span>
          <span style={{ fontSize: 11, whiteSpace: 'nowrap', color: 'var(--overlay-text-faint)' }}>
            {formatBytes(row.size_bytes)} · {formatAgeWeeks(row.modified_at)}
          </span>
        </div>
        <div
          style={{
            fontSize: 11,
            color: 'var(--overlay-text-faint)',
            overflow: 'hidden',
            textOverflow: 'ellipsis',
            whiteSpace: 'nowrap',
          }}
        >
          {folderText(row.file_path)}
        </div>
        {snippetText(row) && <Snippet text={snippetText(row)} query={props.queryText} />}
        <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
          <span
            style={{
              fontSize: 9,
              fontWeight: 600,
              textTransform: 'uppercase',
              padding: '1px 6px',
              borderRadius: 4,
              color: badge.color,
              background: badge.background,
            }}
          >
            {look === 'source' ? 'Source' : row.match_type}
          </span>
          {more && <span style={{ fontSize: 10, color: 'var(--overlay-text-muted)' }}>{more}</span>}
        </div>
      </div>
    </div>
  );
}

export function ResultList(props: Props) {
  const { rows } = props;
  const [menu, setMenu] = useState<{ x: number; y: number; row: SearchResult } | null>(null);
  const closeMenu = useCallback(() => setMenu(null), []);
  // Like any menu: closed by another one opening, and by a new showing.
  useCloseOnOtherDropdown(useDropdownId(), menu !== null, closeMenu);

  if (rows.length === 0) {
    if (props.searching) {
      return (
        <div
          role="status"
          style={{
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
            gap: 8,
            padding: '28px 0',
            fontSize: 12.5,
            color: 'var(--overlay-text-secondary)',
          }}
        >
          <Loader2 size={15} className="animate-spin" />
          Searching…
        </div>
      );
    }
    if (!props.committed || !props.queryText.trim()) return null;
    return (
      <div
        style={{
          display: 'flex',
          flexDirection: 'column',
          alignItems: 'center',
          gap: 6,
          padding: '40px 0',
        }}
      >
        <SearchX size={28} style={{ color: 'var(--overlay-text-faint)' }} />
        <div style={{ fontSize: 13, fontWeight: 500, color: 'var(--overlay-text)' }}>
          No results found
        </div>
        <div style={{ fontSize: 12, color: 'var(--overlay-text-faint)' }}>
          Try different keywords or broaden your filters
        </div>
      </div>
    );
  }

  const keys = rowKeys(rows);
  const pinned = props.pinnedFileIds.length > 0;
  const lookOf = (row: SearchResult, index: number): RowLook => {
    if (row.file_id === props.similarSourceFileId && row.match_type === 'source') return 'source';
    if (row.file_id === props.activePinFileId) return 'active-pin';
    if (props.pinnedFileIds.includes(row.file_id)) return 'pinned';
    if (!pinned && index === props.selectedIndex) return 'selected';
    return 'plain';
  };

  return (
    <div role="listbox" aria-label="Results" style={{ padding: '4px 0' }}>
      {rows.map((row, index) => (
        <ResultRow
          key={keys[index]}
          row={row}
          index={index}
          look={lookOf(row, index)}
          queryText={props.queryText}
          onClick={(event) => {
            if (event.ctrlKey || event.metaKey) props.onCtrlClick(row);
            else props.onSelect(index, row);
          }}
          onContextMenu={(event) => {
            event.preventDefault();
            // The open menu closes on the window's next context menu, not on this one.
            event.stopPropagation();
            setMenu({ x: event.clientX, y: event.clientY, row });
          }}
        />
      ))}
      {menu && (
        <ResultContextMenu
          {...menu}
          onClose={closeMenu}
          onFindSimilar={props.onFindSimilar}
          onRename={props.onRename}
          onAskAi={props.onAskAi}
          blockedReason={props.blockedReason}
        />
      )}
    </div>
  );
}
