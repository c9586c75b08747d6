// The rows the card lists: a similar-files list as it came, else the search's
// rows (or the ones last shown while a search runs) in the chosen order, with
// the rows the user moved past kept above; the selection follows them.

import { useEffect, useMemo, useState } from 'react';
import type { SearchResult } from '../../api/types';
import { useAppStore } from '../pageStore';
import { overlayStore, useOverlay } from './overlayPage';
import { isCommitted } from './overlayState';
import { keepRowsAbove, orderRows, rowsOnHand } from './results';

export function useResultRows(): SearchResult[] {
  const query = useAppStore((state) => state.query);
  const results = useAppStore((state) => state.results);
  const running = useAppStore((state) => state.isSearching || state.isRefining);
  const resultsForQuery = useAppStore((state) => state.resultsForQuery);
  const similar = useOverlay((state) => state.similar);
  const keptRows = useOverlay((state) => state.keptRows);
  const sortKey = useOverlay((state) => state.sortKey);
  const sortDirection = useOverlay((state) => state.sortDirection);
  const selectedIndex = useOverlay((state) => state.selection.index);

  // The rows last shown, kept from render to render.
  const [memory, setMemory] = useState<SearchResult[]>([]);
  const committed = isCommitted({ query, resultsForQuery });
  const onHand = rowsOnHand({ query, committed, running, results }, memory);
  if (onHand.memory !== memory) setMemory(onHand.memory);
  const rows = useMemo(
    () =>
      similar
        ? similar.rows
        : keepRowsAbove(keptRows, orderRows(onHand.rows, sortKey, sortDirection)),
    [similar, keptRows, onHand.rows, sortKey, sortDirection],
  );
  useEffect(() => overlayStore.getState().syncSelection(rows), [rows, selectedIndex]);
  return rows;
}
