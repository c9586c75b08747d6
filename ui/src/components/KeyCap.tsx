// A key as printed on a keyboard, inside running text.

import type { ReactNode } from 'react';

export function KeyCap({ children, size = 10.5 }: { children: ReactNode; size?: number }) {
  return (
    <kbd
      style={{
        display: 'inline-flex',
        alignItems: 'center',
        justifyContent: 'center',
        minWidth: 18,
        padding: '1px 5px',
        borderRadius: 4,
        fontFamily: 'var(--font-mono)',
        fontSize: size,
        lineHeight: 1.4,
        color: 'var(--overlay-text-secondary)',
        background: 'var(--overlay-bg-subtle)',
        border: '1px solid var(--overlay-border)',
        boxShadow: '0 1px 0 var(--overlay-border)',
      }}
    >
      {children}
    </kbd>
  );
}
