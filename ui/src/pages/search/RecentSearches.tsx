// The recent searches shown while the query is blank.

import type { SearchHistoryRow } from '../../api/types';

const SHOWN = 5;

export function RecentSearches(props: {
  history: SearchHistoryRow[];
  onPick: (query: string) => void;
}) {
  const shown = props.history.slice(0, SHOWN);
  return (
    <div style={{ padding: '10px 8px 12px', overflowY: 'auto' }}>
      <div
        style={{
          padding: '4px 12px 6px',
          fontSize: 10,
          fontWeight: 600,
          letterSpacing: '0.06em',
          textTransform: 'uppercase',
          color: 'var(--overlay-text-faint)',
        }}
      >
        Recent Searches
      </div>
      {shown.length === 0 ? (
        <div style={{ padding: '8px 12px', fontSize: 12.5, color: 'var(--overlay-text-muted)' }}>
          No recent searches
        </div>
      ) : (
        shown.map((row) => (
          <button
            key={row.id}
            type="button"
            className="qs-popover-option"
            onClick={() => props.onPick(row.query)}
            style={{
              display: 'block',
              width: '100%',
              padding: '8px 12px',
              borderRadius: 6,
              textAlign: 'left',
              fontSize: 13,
              color: 'var(--overlay-text)',
              cursor: 'pointer',
              overflow: 'hidden',
              textOverflow: 'ellipsis',
              whiteSpace: 'nowrap',
            }}
          >
            {row.query}
          </button>
        ))
      )}
    </div>
  );
}
