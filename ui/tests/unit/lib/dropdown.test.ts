import { describe, expect, it } from 'vitest';
import { BRAND, tint } from '../../../src/lib/color';
import { placeDropdown } from '../../../src/lib/dropdown';

describe('placeDropdown', () => {
  const page = { width: 1000, height: 700 };
  const anchor = (left: number, top: number, bottom: number) => ({ left, top, bottom });

  it('opens above when the room below is short and the room above larger', () => {
    // Room below: min(max(160, 94), 82) = 82, so the 160 floor binds only the first bound.
    expect(placeDropdown(anchor(100, 570, 600), 200, 380, 1, page)).toEqual({
      left: 100,
      top: 184,
      width: 200,
      maxHeight: 552,
      flipped: true,
    });
  });

  it('opens below when the wanted height fits there', () => {
    expect(placeDropdown(anchor(100, 40, 70), 200, 380, 1, page)).toEqual({
      left: 100,
      top: 76,
      width: 200,
      maxHeight: 612,
      flipped: false,
    });
  });

  it('lets the bottom fraction shorten the room below', () => {
    // 700 × 0.66 − 70 − 6 = 386 fits 380; with 0.5 only 274 is left, still more than the 22 above.
    expect(placeDropdown(anchor(0, 40, 70), 320, 380, 0.66, page).maxHeight).toBeCloseTo(386);
    expect(placeDropdown(anchor(0, 40, 70), 320, 380, 0.5, page)).toMatchObject({
      maxHeight: 274,
      flipped: false,
    });
  });

  it.each([
    [
      'narrows a panel wider than the page and starts it at the margin',
      50,
      2000,
      { left: 12, width: 976 },
    ],
    ['moves a panel that would pass the right edge', 900, 200, { left: 788, width: 200 }],
    ['keeps a panel off the left edge', 4, 200, { left: 12, width: 200 }],
  ])('%s', (_, left, width, expected) => {
    expect(placeDropdown(anchor(left, 40, 70), width, 380, 1, page)).toMatchObject(expected);
  });
});

describe('tint', () => {
  it.each([
    ['#22C55E', 0.12, 'color-mix(in srgb, #22C55E 12%, transparent)'],
    [BRAND, 0.07, 'color-mix(in srgb, var(--color-brand-blue) 7%, transparent)'],
    [BRAND, 0.355, 'color-mix(in srgb, var(--color-brand-blue) 35.5%, transparent)'],
  ])('%s at %d is %s', (color, opacity, tinted) => {
    expect(tint(color, opacity)).toBe(tinted);
  });
});
