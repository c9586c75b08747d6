// Colour helpers for the accent tints of pickers and chips.

export const ACCENT = '#5B7FFF';

/** "#22C55E", 0.12 → "rgba(34, 197, 94, 0.12)"; anything else tints the accent. */
export function accentTint(color: string, opacity: number): string {
  const match = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(color);
  if (!match) return `rgba(91,127,255,${opacity})`;
  const [red, green, blue] = match.slice(1).map((hex) => parseInt(hex, 16));
  return `rgba(${red}, ${green}, ${blue}, ${opacity})`;
}
