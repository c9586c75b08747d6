// The filter bar under the search input: mode, folders, file types and sort
// on the first row; date, size, metadata and exclusions on the second,
// shown while "More filters" is open.

import { useEffect } from 'react';
import { Filter, Folder, MapPin, Plus } from 'lucide-react';
import * as core from '../../api/commands';
import { useCommand } from '../../api/useCommand';
import type { ExtensionCount, SearchFilters, SearchMode } from '../../api/types';
import { Dropdown } from '../../components/Dropdown';
import { HoverTip } from '../../components/HoverTip';
import { useAppStore } from '../pageStore';
import { DateFilter } from './DateFilter';
import { ExcludeFilter } from './ExcludeFilter';
import {
  countedWord,
  fileTypesFromSelection,
  folderName,
  metadataOf,
  shownTypeSelection,
  typeOptions,
} from './filterRules';
import { filterButtonStyle } from './FilterPopover';
import { MetadataFilter } from './MetadataFilter';
import { ModePicker } from './ModePicker';
import type { SortDirection, SortKey } from './results';
import { SizeFilter } from './SizeFilter';
import { SortPicker } from './SortPicker';

type SetFilter = <K extends keyof SearchFilters>(key: K, value: SearchFilters[K]) => void;

interface Props {
  /** Counts the overlay's showings: each reads the folders and file types again. */
  showing: number;
  filters: SearchFilters;
  onModeChange: (mode: SearchMode) => void;
  setFilter: SetFilter;
  sortKey: SortKey;
  sortDirection: SortDirection;
  onSortChange: (key: SortKey, direction: SortDirection) => void;
}

const SEARCHABLE_FOLDERS_ABOVE = 6;

function ScopePicker({ filters, setFilter }: Pick<Props, 'filters' | 'setFilter'>) {
  const folders = useAppStore((state) => state.folders);
  const options = folders.map((folder) => ({
    value: folder.path,
    label: folderName(folder.path),
    icon: <Folder size={13} style={{ color: 'var(--overlay-text-faint)', flexShrink: 0 }} />,
    count: folder.file_count,
    description: folder.path,
  }));
  return (
    <HoverTip tip="Limit search to specific folders. Choose multiple if you want.">
      <Dropdown
        multi
        label="Folders"
        options={options}
        selected={filters.scopes}
        onChange={(paths) => {
          setFilter('scopes', paths);
          if (paths.length === 0) setFilter('scope', null);
        }}
        searchable={folders.length > SEARCHABLE_FOLDERS_ABOVE}
        width={280}
        maxBottomFraction={0.66}
        triggerIcon={<MapPin size={11} />}
        triggerLabel={
          filters.scopes.length === 0 ? 'Everywhere' : countedWord(filters.scopes.length, 'folder')
        }
      />
    </HoverTip>
  );
}

const NO_COUNTS: ExtensionCount[] = [];

function TypePicker({
  showing,
  filters,
  setFilter,
}: Pick<Props, 'showing' | 'filters' | 'setFilter'>) {
  const { run: readCounts, answer } = useCommand(core.getExtensionCounts);
  // At mount and at each showing: files may have come and gone meanwhile.
  useEffect(() => void readCounts(), [readCounts, showing]);
  const counts = answer ?? NO_COUNTS;
  const suggested = useAppStore((state) => state.queryAnalysis?.suggested_extensions) ?? [];
  const options = typeOptions(counts, suggested).map((option) => ({
    ...option,
    icon: option.color ? (
      <span
        aria-hidden
        style={{
          width: 8,
          height: 8,
          borderRadius: '50%',
          background: option.color,
          flexShrink: 0,
        }}
      />
    ) : undefined,
  }));
  return (
    <HoverTip tip="Filter to specific categories or file extensions. Type a custom one if it's missing.">
      <Dropdown
        multi
        searchable
        allowCustom
        customPlaceholder="Add ext (e.g. .log)"
        label="All Files"
        options={options}
        selected={shownTypeSelection(filters.fileTypes)}
        onChange={(selection) => setFilter('fileTypes', fileTypesFromSelection(selection))}
        width={300}
        maxBottomFraction={0.66}
        triggerLabel={
          filters.fileTypes.length === 0
            ? 'All Files'
            : countedWord(filters.fileTypes.length, 'type')
        }
      />
    </HoverTip>
  );
}

export function FilterBar(props: Props) {
  const { filters, setFilter } = props;
  const loadFolders = useAppStore((state) => state.loadFolders);
  const advancedOpen = useAppStore((state) => state.advancedFiltersOpen);
  const setAdvancedOpen = useAppStore((state) => state.setAdvancedFiltersOpen);
  useEffect(() => void loadFolders(), [loadFolders, props.showing]);

  return (
    <div>
      <div
        style={{
          display: 'flex',
          flexWrap: 'wrap',
          alignItems: 'center',
          gap: 6,
          padding: '8px 20px',
        }}
      >
        <ModePicker mode={filters.mode} onChange={props.onModeChange} />
        <ScopePicker filters={filters} setFilter={setFilter} />
        <TypePicker showing={props.showing} filters={filters} setFilter={setFilter} />
        <SortPicker
          sortKey={props.sortKey}
          direction={props.sortDirection}
          onChange={props.onSortChange}
        />
        <button
          type="button"
          aria-expanded={advancedOpen}
          onClick={() => setAdvancedOpen(!advancedOpen)}
          style={filterButtonStyle(advancedOpen)}
        >
          {advancedOpen ? <Filter size={11} /> : <Plus size={11} />}
          {advancedOpen ? 'Hide filters' : 'More filters'}
        </button>
      </div>
      {advancedOpen && (
        <div
          className="animate-in"
          style={{
            display: 'flex',
            flexWrap: 'wrap',
            gap: 6,
            padding: '8px 20px',
            borderTop: '1px solid var(--overlay-border)',
          }}
        >
          <DateFilter
            dateFrom={filters.dateFrom}
            dateTo={filters.dateTo}
            dateField={filters.dateField}
            onChange={(dateFrom, dateTo, dateField) => {
              setFilter('dateFrom', dateFrom);
              setFilter('dateTo', dateTo);
              setFilter('dateField', dateField);
            }}
          />
          <SizeFilter
            sizeMin={filters.sizeMin}
            sizeMax={filters.sizeMax}
            onChange={(min, max) => {
              setFilter('sizeMin', min);
              setFilter('sizeMax', max);
            }}
          />
          <MetadataFilter
            values={metadataOf(filters)}
            onChange={(values) => {
              for (const [key, value] of Object.entries(values)) {
                setFilter(key as keyof SearchFilters, value as never);
              }
            }}
          />
          <ExcludeFilter
            patterns={filters.excludePatterns}
            onChange={(patterns) => setFilter('excludePatterns', patterns)}
          />
        </div>
      )}
    </div>
  );
}
