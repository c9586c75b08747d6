// The preview of one result: header, metadata chips, the navigator over its
// matches, the AI summary, the content view of its kind, and actions.

import { createElement, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import {
  ChevronDown,
  ChevronLeft,
  ChevronRight,
  Clipboard,
  Clock,
  Code,
  Copy,
  ExternalLink,
  File,
  FileText,
  FolderOpen,
  HardDrive,
  Image as ImageIcon,
  Music,
  Sparkles,
  Video,
  type LucideIcon,
} from 'lucide-react';
import * as core from '../../../api/commands';
import { fileChunksOf, fileMetadataOf } from '../../../api/fetchers';
import type { SearchResult } from '../../../api/types';
import { useCommand } from '../../../api/useCommand';
import { writeClipboardText } from '../../../bridge';
import { appModeLabels } from '../../../lib/constants';
import { formatBytes, formatShortDate } from '../../../lib/format';
import type { BlockedReason } from '../ResultContextMenu';
import {
  AudioPreview,
  CodePreview,
  DocumentContentView,
  Highlighted,
  ImagePreview,
  PlainTextPreview,
  VideoPreview,
} from './ContentViews';
import { PdfPageView } from './PdfPageView';
import {
  bareExtension,
  buildMetadataChips,
  locationLabel,
  matchEntries,
  parseSourceLocation,
  previewKind,
  type MatchEntry,
  type MetadataChip,
  type PreviewKind,
} from './previewRules';
import { imageCaption } from './summaryRules';
import { SummaryBox } from './SummaryBox';
import { BRAND, tint } from '../../../lib/color';
import { useKeyedState } from '../../../lib/useKeyedState';

const COPIED_MS = 1500;
const HEADER_DOCUMENTS = new Set('pdf docx doc xlsx xls pptx ppt txt rtf csv epub'.split(' '));

function headerIcon(kind: PreviewKind, extension: string): LucideIcon {
  if (HEADER_DOCUMENTS.has(bareExtension(extension))) return FileText;
  const icons: Partial<Record<PreviewKind, LucideIcon>> = {
    code: Code,
    image: ImageIcon,
    audio: Music,
    video: Video,
  };
  return icons[kind] ?? File;
}

let llmPrewarmed = false;

interface Props {
  result: SearchResult;
  query: string;
  onAskAi?: () => void;
  blockedReason?: BlockedReason | null;
  summariesEnabled: boolean;
}

// Answers carry their file, so that a late one for the file before is never shown.
function useMetadataChips(result: SearchResult): MetadataChip[] {
  const metadata = useCommand(fileMetadataOf, { send: [result.file_id] }).answer;
  const value = metadata?.fileId === result.file_id ? metadata.value : null;
  return buildMetadataChips(result.file_path, value);
}

function useMatches(result: SearchResult, query: string): MatchEntry[] | null {
  const many = result.matching_chunk_count > 1;
  const loaded = useCommand(fileChunksOf, {
    log: 'Failed to load matches:',
    send: many ? [result.file_id] : null,
  }).answer;
  const { file_id: fileId, chunk_text: text, extension, source_location: location } = result;
  return useMemo(() => {
    if (!many || loaded?.fileId !== fileId) return null;
    return matchEntries(loaded.chunks, query, previewKind(extension) === 'pdf', {
      text,
      location: parseSourceLocation(location),
    });
  }, [many, loaded, fileId, query, text, extension, location]);
}

function MatchNavigator(props: {
  entries: MatchEntry[] | null;
  count: number;
  index: number;
  onPick: (index: number) => void;
}) {
  const { entries, index } = props;
  const [open, setOpen] = useState(false);
  const count = entries?.length ?? props.count;
  const current = entries?.[index];
  const anyPage = entries?.some((entry) => entry.page !== null) ?? false;
  const arrow = (by: number, label: string, Icon: LucideIcon) => {
    const inert = by < 0 ? index <= 0 : index >= count - 1;
    return (
      <button
        type="button"
        aria-label={label}
        disabled={inert}
        onClick={() => props.onPick(index + by)}
        style={{
          display: 'inline-flex',
          opacity: inert ? 0.35 : 1,
          cursor: inert ? 'default' : 'pointer',
        }}
      >
        <Icon size={13} />
      </button>
    );
  };
  return (
    <div
      style={{
        position: 'relative',
        display: 'flex',
        alignItems: 'center',
        gap: 6,
        padding: '6px 16px',
        fontSize: 11.5,
        borderBottom: '1px solid var(--overlay-border)',
      }}
    >
      {arrow(-1, 'Previous match', ChevronLeft)}
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
        style={{ display: 'inline-flex', alignItems: 'center', gap: 4, cursor: 'pointer' }}
      >
        Match {index + 1} of {count}
        {current?.page != null && ` · Page ${current.page}`}
        <ChevronDown size={11} style={{ transform: open ? 'rotate(180deg)' : undefined }} />
      </button>
      {arrow(1, 'Next match', ChevronRight)}
      <span style={{ marginLeft: 'auto', color: 'var(--overlay-text-muted)' }}>
        {count} matches
      </span>
      {open && entries && (
        <div
          role="listbox"
          aria-label="Matches"
          style={{
            position: 'absolute',
            top: '100%',
            left: 12,
            zIndex: 5,
            width: 220,
            maxHeight: 240,
            overflowY: 'auto',
            padding: 4,
            borderRadius: 8,
            background: 'var(--overlay-bg)',
            boxShadow: '0 8px 30px rgba(0,0,0,0.3), 0 0 0 1px var(--overlay-border)',
          }}
        >
          {entries.map((entry, position) => {
            const heading =
              anyPage && entry.page !== null && entry.page !== entries[position - 1]?.page;
            return (
              <div key={position}>
                {heading && (
                  <div
                    style={{
                      padding: '6px 8px 2px',
                      fontSize: 10,
                      fontWeight: 600,
                      color: 'var(--overlay-text-faint)',
                    }}
                  >
                    Page {entry.page}
                  </div>
                )}
                <div
                  role="option"
                  aria-selected={position === index}
                  className="qs-popover-option"
                  onClick={() => {
                    props.onPick(position);
                    setOpen(false);
                  }}
                  style={{
                    padding: '5px 8px',
                    borderRadius: 4,
                    cursor: 'pointer',
                    boxShadow: position === index ? `inset 2px 0 0 ${BRAND}` : undefined,
                  }}
                >
                  Match {position + 1}
                </div>
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}

function ActionButton(props: {
  icon: LucideIcon;
  label: string;
  onClick: () => void;
  primary?: boolean;
  title?: string;
  disabled?: boolean;
}) {
  const { icon: Icon } = props;
  return (
    <button
      type="button"
      title={props.title}
      aria-disabled={props.disabled || undefined}
      onClick={props.disabled ? undefined : props.onClick}
      className={props.primary ? 'qs-primary-button' : 'qs-popover-option'}
      style={{
        display: 'inline-flex',
        alignItems: 'center',
        gap: 5,
        padding: '6px 10px',
        borderRadius: 7,
        fontSize: 11.5,
        fontWeight: 500,
        cursor: props.disabled ? 'not-allowed' : 'pointer',
        opacity: props.disabled ? 0.5 : 1,
        border: props.primary ? 'none' : '1px solid var(--overlay-border)',
      }}
    >
      <Icon size={12} />
      {props.label}
    </button>
  );
}

function Footer({
  result,
  onAskAi,
  blockedReason,
}: Pick<Props, 'result' | 'onAskAi' | 'blockedReason'>) {
  const [copied, setCopied] = useState<'path' | 'snippet' | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = (which: 'path' | 'snippet', text: string) => {
    void writeClipboardText(text).catch(() => undefined);
    setCopied(which);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(null), COPIED_MS);
  };
  const openFile = useCommand(core.openFile);
  const openFolder = useCommand(core.openFolder);
  return (
    <div
      style={{
        display: 'flex',
        flexWrap: 'wrap',
        gap: 6,
        padding: '10px 16px',
        borderTop: '1px solid var(--overlay-border)',
      }}
    >
      <ActionButton
        primary
        icon={ExternalLink}
        label="Open"
        onClick={() => void openFile.run(result.file_path)}
      />
      {onAskAi && (
        <ActionButton
          icon={Sparkles}
          label="Ask AI"
          disabled={Boolean(blockedReason)}
          title={
            blockedReason
              ? `AI paused — switch out of ${appModeLabels[blockedReason]} mode to use it`
              : 'Open AI chat scoped to this file'
          }
          onClick={onAskAi}
        />
      )}
      <ActionButton
        icon={FolderOpen}
        label="Folder"
        onClick={() => void openFolder.run(result.file_path)}
      />
      <ActionButton
        icon={Copy}
        label={copied === 'path' ? 'Copied!' : 'Path'}
        onClick={() => copy('path', result.file_path)}
      />
      <ActionButton
        icon={Clipboard}
        label={copied === 'snippet' ? 'Copied!' : 'Snippet'}
        onClick={() => copy('snippet', result.chunk_text)}
      />
    </div>
  );
}

export function PreviewPane(props: Props) {
  const { result, query } = props;
  const kind = previewKind(result.extension);
  const chips = useMetadataChips(result);
  const entries = useMatches(result, query);
  const [matchIndex, setMatchIndex] = useKeyedState(result.file_id, 0);
  const openAtPage = useCommand(core.openFileAtPage);
  const { run: prewarm } = useCommand(core.ensureLlmLoaded);
  useEffect(() => {
    if (llmPrewarmed) return;
    llmPrewarmed = true;
    void prewarm();
  }, [prewarm]);

  const location = parseSourceLocation(result.source_location);
  const many = result.matching_chunk_count > 1;
  const entry = entries?.[matchIndex];
  const text = entry?.text ?? result.chunk_text;

  let content: ReactNode;
  switch (kind) {
    case 'image':
      content = (
        <ImagePreview path={result.file_path} caption={imageCaption(result.chunk_text) ?? ''} />
      );
      break;
    case 'pdf':
      content = (
        <PdfPageView
          path={result.file_path}
          initialPage={entry?.page ?? location?.value ?? 1}
          goToPage={entry?.page ?? null}
          query={query}
          fileId={result.file_id}
        />
      );
      break;
    case 'video':
      content = <VideoPreview path={result.file_path} />;
      break;
    case 'audio':
      content = <AudioPreview path={result.file_path} text={result.chunk_text} />;
      break;
    case 'document':
      content = (
        <DocumentContentView
          text={text}
          extension={result.extension}
          query={query}
          fileId={result.file_id}
          matchType={result.match_type}
        />
      );
      break;
    case 'code':
      content = <CodePreview text={text} extension={result.extension} query={query} />;
      break;
    default:
      content = <PlainTextPreview text={text} query={query} />;
  }

  return (
    <div style={{ display: 'flex', flexDirection: 'column', minHeight: 0, flex: 1 }}>
      <header style={{ display: 'flex', gap: 10, padding: '14px 44px 10px 16px' }}>
        {createElement(headerIcon(kind, result.extension), {
          size: 18,
          style: { flexShrink: 0, marginTop: 2, color: 'var(--overlay-text-muted)' },
        })}
        <div style={{ minWidth: 0, display: 'flex', flexDirection: 'column', gap: 3 }}>
          <h2
            style={{
              fontSize: 14,
              fontWeight: 600,
              whiteSpace: 'nowrap',
              overflow: 'hidden',
              textOverflow: 'ellipsis',
            }}
          >
            <Highlighted text={result.filename} query={query} />
          </h2>
          <div
            style={{
              display: 'flex',
              alignItems: 'center',
              gap: 5,
              fontSize: 11,
              color: 'var(--overlay-text-muted)',
            }}
          >
            {bareExtension(result.extension).toUpperCase()} · <HardDrive size={10} />{' '}
            {formatBytes(result.size_bytes)} · <Clock size={10} />{' '}
            {formatShortDate(result.modified_at)}
          </div>
          {!many && location && (
            <div style={{ display: 'flex', alignItems: 'center', gap: 6, fontSize: 11 }}>
              <button
                type="button"
                onClick={() => void openAtPage.run(result.file_path, location.value)}
                style={{
                  padding: '1px 8px',
                  borderRadius: 6,
                  cursor: 'pointer',
                  color: BRAND,
                  background: tint(BRAND, 0.12),
                }}
              >
                {locationLabel(location)}
              </button>
              <span style={{ color: 'var(--overlay-text-faint)' }}>Click to open</span>
            </div>
          )}
        </div>
      </header>
      {chips.length > 0 && (
        <div style={{ display: 'flex', flexWrap: 'wrap', gap: 5, padding: '0 16px 10px' }}>
          {chips.map((chip) => (
            <span
              key={chip.label}
              title={chip.tooltip}
              style={{
                display: 'inline-flex',
                gap: 4,
                maxWidth: 260,
                padding: '2px 8px',
                borderRadius: 6,
                fontSize: 10.5,
                background: 'var(--overlay-bg-subtle)',
                border: '1px solid var(--overlay-border)',
              }}
            >
              <span style={{ fontWeight: 600, color: 'var(--overlay-text-faint)' }}>
                {chip.label}
              </span>
              <span style={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
                {chip.text}
              </span>
            </span>
          ))}
        </div>
      )}
      {many && (
        <MatchNavigator
          entries={entries}
          count={result.matching_chunk_count}
          index={matchIndex}
          onPick={setMatchIndex}
        />
      )}
      <div
        style={{
          flex: 1,
          minHeight: 0,
          overflowY: 'auto',
          display: 'flex',
          flexDirection: 'column',
          gap: 10,
          paddingBottom: 12,
        }}
      >
        <SummaryBox key={result.file_id} result={result} enabled={props.summariesEnabled} />
        <div style={{ padding: '0 16px' }}>{content}</div>
      </div>
      <Footer result={result} onAskAi={props.onAskAi} blockedReason={props.blockedReason} />
    </div>
  );
}
