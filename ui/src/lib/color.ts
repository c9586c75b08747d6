// The pages' colour tokens for inline styles: the style sheet's variables
// (globals.css `@theme`), where each colour is defined once; classes use the
// same tokens as utilities (`text-brand-blue`, `bg-brand-blue/12`).

export const BRAND = 'var(--color-brand-blue)';
export const BRAND_HOVER = 'var(--color-brand-blue-hover)';

/** The colour (a token or any CSS colour) at the given opacity. */
export const tint = (color: string, opacity: number): string =>
  `color-mix(in srgb, ${color} ${+(opacity * 100).toFixed(2)}%, transparent)`;
