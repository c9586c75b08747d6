// An answer as Markdown, with its "[n]" citations as chips that open the
// cited file.

import { Children, type ReactNode } from 'react';
import type { Components } from 'react-markdown';
import * as core from '../../../api/commands';
import type { QaCitation } from '../../../api/types';
import { useCommand } from '../../../api/useCommand';
import { Markdown } from '../../../components/Markdown';
import { citationMap, markCitations, splitCitations, unmarkCitations } from './citations';

export function CitationChip({ n, citation }: { n: number; citation?: QaCitation }) {
  const openFile = useCommand(core.openFile);
  return (
    <button
      type="button"
      className="qs-citation-chip"
      title={citation ? `${citation.filename} — ${citation.snippet}` : `Source ${n}`}
      onClick={() => {
        if (citation) void openFile.run(citation.file_path);
      }}
    >
      {n}
    </button>
  );
}

type Lookup = Map<number, QaCitation>;

/** The direct text children of an element, with markers made chips. */
function withChips(children: ReactNode, lookup: Lookup): ReactNode {
  return Children.map(children, (child) =>
    typeof child === 'string'
      ? splitCitations(child).map((piece, index) =>
          typeof piece === 'string' ? (
            piece
          ) : (
            <CitationChip key={index} n={piece.cite} citation={lookup.get(piece.cite)} />
          ),
        )
      : child,
  );
}

/** Where no chip may stand the marker reads as it was written. */
function plain(children: ReactNode): ReactNode {
  return Children.map(children, (child) =>
    typeof child === 'string' ? unmarkCitations(child) : child,
  );
}

function components(lookup: Lookup): Components {
  const chipped =
    (Tag: 'p' | 'li' | 'td' | 'strong' | 'em') =>
    ({ children }: { children?: ReactNode }) => {
      const Element = Tag as 'p';
      return <Element>{withChips(children, lookup)}</Element>;
    };
  const heading =
    (Tag: 'h3' | 'h4' | 'h5' | 'h6', size: number) =>
    ({ children }: { children?: ReactNode }) => (
      <Tag style={{ fontSize: size, fontWeight: 700 }}>{withChips(children, lookup)}</Tag>
    );
  return {
    p: chipped('p'),
    li: chipped('li'),
    td: chipped('td'),
    strong: chipped('strong'),
    em: chipped('em'),
    h1: heading('h3', 15),
    h2: heading('h3', 14),
    h3: heading('h4', 13),
    h4: heading('h4', 12.5),
    h5: heading('h5', 12),
    h6: heading('h6', 12),
    th: ({ children }) => <th>{plain(children)}</th>,
    code: ({ children, className }) => <code className={className}>{plain(children)}</code>,
    a: ({ children, href }) => (
      <a href={href} onClick={(event) => event.preventDefault()}>
        {plain(children)}
      </a>
    ),
    table: ({ children }) => (
      <div className="qs-answer-table">
        <table>{children}</table>
      </div>
    ),
  };
}

export function AnswerMarkdown({ text, citations }: { text: string; citations?: QaCitation[] }) {
  return (
    <div className="qs-answer">
      <Markdown text={markCitations(text)} components={components(citationMap(citations))} />
    </div>
  );
}
