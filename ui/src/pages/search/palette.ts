// The command palette's commands and which of them a typed filter matches.

export type PaletteCommandId =
  'open-settings' | 'open-search' | 'clear-history' | 'open-folder' | 'model-status';

export interface PaletteCommand {
  id: PaletteCommandId;
  label: string;
  description: string;
}

export const paletteCommands: readonly PaletteCommand[] = [
  { id: 'open-settings', label: 'Open Settings', description: 'Show the settings window' },
  { id: 'open-search', label: 'Open Search', description: 'Focus the search input' },
  { id: 'clear-history', label: 'Clear Search History', description: 'Remove all recent searches' },
  {
    id: 'open-folder',
    label: 'Open App Data Folder',
    description: 'Open the Quillstone data directory',
  },
  { id: 'model-status', label: 'Model Status', description: 'Check embedding model info' },
];

export const isPaletteQuery = (query: string) => query.startsWith('>');

/** The commands whose label or description holds the text after ">". */
export function matchingCommands(query: string): PaletteCommand[] {
  const needle = query.slice(1).trim().toLowerCase();
  return paletteCommands.filter(
    (command) =>
      command.label.toLowerCase().includes(needle) ||
      command.description.toLowerCase().includes(needle),
  );
}
