// The four search modes as the overlay presents them: picker rows, the
// input's tips and the help panel's cards.

import { Compass, Hash, Target, Zap, type LucideIcon } from 'lucide-react';
import type { SearchMode } from '../../api/types';
import { BRAND, tint } from '../../lib/color';

export interface ModeInfo {
  value: SearchMode;
  label: string;
  subtitle: string;
  description: string;
  example: string;
  icon: LucideIcon;
  color: string;
  tint: string;
}

export const searchModes: readonly ModeInfo[] = [
  {
    value: 'hybrid',
    label: 'Hybrid',
    subtitle: 'AI + keyword',
    description: 'The smart default — combines all techniques and ranks the best result.',
    example: 'Try: "Q4 budget proposal"',
    icon: Zap,
    color: BRAND,
    tint: tint(BRAND, 0.15),
  },
  {
    value: 'semantic',
    label: 'Semantic',
    subtitle: 'meaning-based',
    description: 'Finds files by concept, not exact words. Great for natural language.',
    example: 'Try: "vacation photos in Italy"',
    icon: Compass,
    color: '#A78BFA',
    tint: 'rgba(139,92,246,0.15)',
  },
  {
    value: 'keyword',
    label: 'Keyword',
    subtitle: 'exact words',
    description: 'Classic full-text search. Use when you remember specific terms.',
    example: 'Try: "renew lease"',
    icon: Hash,
    color: '#F59E0B',
    tint: 'rgba(245,158,11,0.15)',
  },
  {
    value: 'exact',
    label: 'Exact',
    subtitle: 'literal phrase',
    description: 'Strict substring match. Use for exact phrases like log messages.',
    example: 'Try: "TODO: review"',
    icon: Target,
    color: '#9CA3AF',
    tint: 'rgba(156,163,175,0.15)',
  },
];

/** The row of a mode; an unknown value reads as the first row. */
export const modeInfo = (mode: string): ModeInfo =>
  searchModes.find((row) => row.value === mode) ?? searchModes[0];
