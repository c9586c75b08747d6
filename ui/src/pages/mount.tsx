// Start of every page: the stored theme before the first frame, the page's
// body class, then the page's root component inside the element "root",
// with the page's own tips beside it.

import { StrictMode, type ComponentType } from 'react';
import { createRoot } from 'react-dom/client';
import { PageTips } from '../components/PageTips';
import { applyTheme, getStoredTheme } from '../lib/theme';
import '../styles/globals.css';

export function mountPage(Page: ComponentType, bodyClass?: string): void {
  applyTheme(getStoredTheme());
  if (bodyClass) document.body.classList.add(bodyClass);
  const container = document.getElementById('root');
  if (!container) throw new Error('The page has no element with the id "root"');
  createRoot(container).render(
    <StrictMode>
      <Page />
      <PageTips />
    </StrictMode>,
  );
}
