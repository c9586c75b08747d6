// A number field's own text while it is typed: the bound it stands for is
// written on every edit, and the text follows the bound only when the bound
// changes to something else (a preset, a chip, a saved view), so that
// half-typed text such as "0." stays as typed.

import { useCallback, useState } from 'react';

export function useDraftNumber(
  value: number | null,
  parse: (text: string) => number | null,
  show: (value: number | null) => string,
) {
  const [draft, setDraft] = useState(() => ({ value, text: show(value) }));
  // Only a new bound from outside replaces the text.
  const text = draft.value === value || parse(draft.text) === value ? draft.text : show(value);
  if (draft.value !== value) setDraft({ value, text });
  const setText = useCallback(
    (typed: string) => setDraft((held) => ({ ...held, text: typed })),
    [],
  );
  return [text, setText] as const;
}
