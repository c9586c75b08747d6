// The chat's slash commands: a ready-made question each.

import {
  BookOpen,
  Code,
  FileText,
  Languages,
  ListOrdered,
  Sparkles,
  type LucideIcon,
} from 'lucide-react';

export interface SlashCommand {
  id: string;
  label: string;
  trigger: string;
  description: string;
  icon: LucideIcon;
  question: string;
  needsInput?: boolean;
}

export const slashCommands: readonly SlashCommand[] = [
  {
    id: 'summarize',
    label: 'Summarize',
    trigger: '/summarize',
    description: 'Brief summary of the pinned document(s) or recent context',
    icon: FileText,
    question:
      'Give me a clear, concise summary of the document. Use bullet points for the main ideas.',
  },
  {
    id: 'explain',
    label: 'Explain simply',
    trigger: '/explain',
    description: 'Plain-English explanation of the document or last answer',
    icon: BookOpen,
    question: 'Explain this in plain language a non-expert would understand. Avoid jargon.',
  },
  {
    id: 'code',
    label: 'Show code',
    trigger: '/code',
    description: 'Pull out the code in the document, or write an example',
    icon: Code,
    question: 'Show me the relevant code. Use a fenced code block. Briefly explain what it does.',
  },
  {
    id: 'translate',
    label: 'Translate to…',
    trigger: '/translate',
    description: 'Translate the most recent content into a target language',
    icon: Languages,
    question: 'Translate the most recent answer to [language].',
    needsInput: true,
  },
  {
    id: 'timeline',
    label: 'Extract timeline',
    trigger: '/timeline',
    description: 'Pull out dates, events and milestones in chronological order',
    icon: ListOrdered,
    question:
      'Extract a chronological list of dates and events from the document. Format as a Markdown list.',
  },
  {
    id: 'facts',
    label: 'Key facts',
    trigger: '/facts',
    description: 'Bullet list of the most important facts in the document',
    icon: Sparkles,
    question:
      'List the most important facts from the document as a Markdown bullet list. Cite each.',
  },
];

/** The filter of a message that starts with "/": the word after it; null otherwise. */
export function slashFilter(text: string): string | null {
  if (!text.startsWith('/')) return null;
  return text.slice(1).split(/\s/)[0];
}

export function matchingSlashCommands(filter: string): SlashCommand[] {
  const needle = filter.trim().toLowerCase();
  if (!needle) return [...slashCommands];
  return slashCommands.filter((command) =>
    [command.id, command.label, command.trigger, command.description].some((field) =>
      field.toLowerCase().includes(needle),
    ),
  );
}
