// The content views of the preview, one per kind of file, with the query's
// words highlighted.

import { useState, type CSSProperties, type ReactNode } from 'react';
import * as core from '../../../api/commands';
import { useCommand } from '../../../api/useCommand';
import { assetUrl } from '../../../bridge';
import { highlightPieces } from '../results';
import {
  bareExtension,
  documentParts,
  highlightCodeLine,
  MAX_SHEET_ROWS,
  spreadsheetRows,
  stripPageBreaks,
  type CodeTokenKind,
} from './previewRules';
import { BRAND } from '../../../lib/color';

export function Highlighted({ text, query }: { text: string; query: string }) {
  return (
    <>
      {highlightPieces(text, query, { wholeWords: true }).map((piece, index) =>
        piece.hit ? (
          <mark
            key={index}
            style={{
              background: 'var(--overlay-highlight)',
              color: 'var(--overlay-text)',
              borderRadius: 2,
            }}
          >
            {piece.text}
          </mark>
        ) : (
          piece.text
        ),
      )}
    </>
  );
}

export function ImagePreview({ path, caption }: { path: string; caption: string }) {
  const [failed, setFailed] = useState(false);
  if (failed) return null;
  return (
    <img
      src={assetUrl(path)}
      alt={caption}
      onError={() => setFailed(true)}
      style={{
        display: 'block',
        maxWidth: '100%',
        maxHeight: 400,
        margin: '0 auto',
        objectFit: 'contain',
        borderRadius: 8,
      }}
    />
  );
}

export function VideoPreview({ path }: { path: string }) {
  return (
    <video
      controls
      preload="metadata"
      src={assetUrl(path)}
      style={{
        display: 'block',
        width: '100%',
        maxHeight: 400,
        background: '#000',
        borderRadius: 8,
      }}
    />
  );
}

export function AudioPreview({ path, text }: { path: string; text: string }) {
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
      <audio controls preload="metadata" src={assetUrl(path)} style={{ width: '100%' }} />
      <p style={{ fontSize: 12, whiteSpace: 'pre-wrap', color: 'var(--overlay-text-secondary)' }}>
        {text || 'No metadata available'}
      </p>
    </div>
  );
}

export function PlainTextPreview({ text, query }: { text: string; query: string }) {
  return (
    <div
      style={{
        maxHeight: 350,
        overflow: 'hidden',
        whiteSpace: 'pre-wrap',
        wordBreak: 'break-word',
        fontSize: 12.5,
        lineHeight: 1.6,
        color: 'var(--overlay-text-secondary)',
        maskImage: 'linear-gradient(to bottom, #000 85%, transparent)',
        WebkitMaskImage: 'linear-gradient(to bottom, #000 85%, transparent)',
      }}
    >
      <Highlighted text={text} query={query} />
    </div>
  );
}

const TOKEN_STYLES: Record<CodeTokenKind, CSSProperties | undefined> = {
  plain: undefined,
  hit: { background: 'var(--overlay-highlight)', color: 'var(--overlay-text)', borderRadius: 2 },
  keyword: { color: 'var(--overlay-code-keyword)' },
  string: { color: 'var(--overlay-code-string)' },
  number: { color: 'var(--overlay-code-number)' },
  comment: { color: 'var(--overlay-code-comment)', fontStyle: 'italic' },
};

export function CodePreview({
  text,
  extension,
  query,
}: {
  text: string;
  extension: string;
  query: string;
}) {
  return (
    <div
      style={{
        minHeight: 200,
        padding: '8px 0',
        borderRadius: 8,
        fontFamily: "'Cascadia Code', 'Fira Code', 'JetBrains Mono', monospace",
        fontSize: 11.5,
        tabSize: 2,
        background: 'var(--overlay-bg-code)',
      }}
    >
      {text.split('\n').map((line, index) => (
        <div key={index} style={{ display: 'flex' }}>
          <span
            style={{
              width: 28,
              flexShrink: 0,
              paddingRight: 6,
              textAlign: 'right',
              userSelect: 'none',
              color: 'var(--overlay-text-faint)',
            }}
          >
            {index + 1}
          </span>
          <span style={{ flex: 1, whiteSpace: 'pre-wrap', wordBreak: 'break-all' }}>
            {highlightCodeLine(line, extension, query).map((token, position) => (
              <span key={position} style={TOKEN_STYLES[token.kind]}>
                {token.text}
              </span>
            ))}
          </span>
        </div>
      ))}
    </div>
  );
}

function Card({ title, children }: { title: string; children: ReactNode }) {
  return (
    <div
      style={{
        padding: '8px 10px',
        borderRadius: 8,
        borderLeft: `2px solid ${BRAND}`,
        background: 'var(--overlay-bg-subtle)',
      }}
    >
      <div
        style={{
          fontSize: 10.5,
          fontWeight: 600,
          textTransform: 'uppercase',
          color: 'var(--overlay-text-faint)',
          marginBottom: 4,
        }}
      >
        {title}
      </div>
      <div style={{ fontSize: 12.5, lineHeight: 1.6, whiteSpace: 'pre-wrap' }}>{children}</div>
    </div>
  );
}

const wholeTextOf = (fileId: number) =>
  core
    .getFileChunks(fileId)
    .then((chunks) => ({ fileId, text: chunks.map((chunk) => chunk.text).join('\n\n') }));

/** A result that matched on its name carries only the file's header: show the whole file. */
function useWholeDocument(fileId: number, text: string, matchType: string) {
  const wanted = matchType === 'filename' || text.startsWith('File: ');
  const whole = useCommand(wholeTextOf, { send: wanted ? [fileId] : null });
  if (!wanted) return { text, loading: false };
  // An empty or failed load keeps the text on hand.
  if (whole.answer?.fileId === fileId) return { text: whole.answer.text || text, loading: false };
  return { text, loading: whole.error === null };
}

export function DocumentContentView(props: {
  text: string;
  extension: string;
  query: string;
  fileId: number;
  matchType: string;
}) {
  const { query } = props;
  const { text, loading } = useWholeDocument(props.fileId, props.text, props.matchType);
  if (loading)
    return (
      <div style={{ fontSize: 12, color: 'var(--overlay-text-muted)' }}>Loading content...</div>
    );
  const extension = bareExtension(props.extension);

  if (['xlsx', 'xls', 'ods'].includes(extension)) {
    const { rows, total } = spreadsheetRows(text);
    return (
      <div style={{ overflowX: 'auto' }}>
        <table style={{ borderCollapse: 'collapse', fontSize: 11.5 }}>
          <tbody>
            {rows.map((cells, row) => (
              <tr
                key={row}
                style={{
                  fontWeight: row === 0 ? 600 : undefined,
                  background: row % 2 === 1 ? 'var(--overlay-bg-subtle)' : undefined,
                }}
              >
                {cells.map((cell, column) => (
                  <td
                    key={column}
                    style={{
                      padding: '3px 8px',
                      whiteSpace: 'nowrap',
                      border: '1px solid var(--overlay-border)',
                    }}
                  >
                    <Highlighted text={cell} query={query} />
                  </td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
        {total > MAX_SHEET_ROWS && (
          <p style={{ fontSize: 11, marginTop: 6, color: 'var(--overlay-text-muted)' }}>
            Showing first {MAX_SHEET_ROWS} rows of {total}
          </p>
        )}
      </div>
    );
  }

  const slides = ['pptx', 'ppt', 'odp'].includes(extension);
  const parts = documentParts(text, slides ? 'slide' : 'section');
  if (slides || parts.length > 1) {
    return (
      <div style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
        {parts.map((part, index) => (
          <Card key={index} title={`${slides ? 'Slide' : 'Section'} ${index + 1}`}>
            <Highlighted text={part} query={query} />
          </Card>
        ))}
      </div>
    );
  }
  return <PlainTextPreview text={stripPageBreaks(text)} query={query} />;
}
