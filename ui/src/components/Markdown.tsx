// Markdown of answers and release notes, with the GitHub extensions. Raw
// HTML in the text is shown as text and unsafe link targets are dropped (the
// renderer's defaults, kept on purpose); nothing reaches the page as markup.

import ReactMarkdown, { type Components } from 'react-markdown';
import remarkGfm from 'remark-gfm';

const plugins = [remarkGfm];

export function Markdown({ text, components }: { text: string; components?: Components }) {
  return (
    <ReactMarkdown remarkPlugins={plugins} components={components}>
      {text}
    </ReactMarkdown>
  );
}
