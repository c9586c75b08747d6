// A number field's own text while it is typed: the bound it stands for is
// written on every edit, and the text follows the bound only when the bound
// changes to something else (a preset, a chip, a saved view), so that
// half-typed text such as "0." stays as typed.

import { useEffect, useState } from 'react';

export function useDraftNumber(
  value: number | null,
  parse: (text: string) => number | null,
  show: (value: number | null) => string,
) {
  const [text, setText] = useState(() => show(value));
  useEffect(() => {
    setText((current) => (parse(current) === value ? current : show(value)));
    // Only a new bound from outside replaces the text.
  }, [value]);
  return [text, setText] as const;
}
