// The Index view: the folders waiting for indexing and those done, adding a
// folder now or for later, re-indexing, reordering the queue and removal; and
// the File Types tab.

import { useState } from 'react';
import { Reorder, useDragControls } from 'framer-motion';
import { AlertTriangle, FolderOpen, Plus } from 'lucide-react';
import * as core from '../../../api/commands';
import { NO_ANSWER, useCommand } from '../../../api/useCommand';
import type { FolderRow, IndexQueueItem } from '../../../api/types';
import { appStore, useAppStore } from '../../pageStore';
import { ConfirmDialog } from '../frame/ConfirmDialog';
import { pickFolder } from '../frame/folderPicker';
import { ScheduleDialog } from '../schedule/ScheduleDialog';
import { localTime } from '../schedule/resolveSchedule';
import { ActiveHoursCard } from './ActiveHoursCard';
import { FileTypesPanel } from './FileTypesPanel';
import { FolderCard } from './FolderCard';
import { folderColumns, indexRefusalToast } from './folderColumns';
import { BRAND, tint } from '../../../lib/color';

interface CardActions {
  onReindex: (path: string) => void;
  onRetryUnreadable: (path: string) => void;
  onRemove: (path: string) => void;
  blocked: boolean;
}

function DraggableFolderCard(props: { folder: FolderRow; queue: IndexQueueItem[] } & CardActions) {
  const controls = useDragControls();
  return (
    <Reorder.Item
      value={props.folder.path}
      dragListener={false}
      dragControls={controls}
      dragElastic={0.08}
      whileDrag={{
        scale: 1.02,
        boxShadow: '0 10px 22px rgba(0, 0, 0, 0.30)',
        zIndex: 50,
        cursor: 'grabbing',
      }}
      transition={{ type: 'spring', stiffness: 700, damping: 40 }}
      className="list-none"
    >
      <FolderCard {...props} dragControls={controls} />
    </Reorder.Item>
  );
}

function FolderColumn(props: {
  title: string;
  tint: string;
  count: number;
  hint: string;
  children: React.ReactNode;
}) {
  return (
    <section aria-label={props.title}>
      <h3 className="mb-2.5 flex items-center gap-2 text-[10.5px] font-bold uppercase text-[var(--text-secondary)]">
        {props.title}
        <span
          className="rounded-full border px-1.5 text-[10px]"
          style={{
            color: props.tint,
            background: `${tint(props.tint, 0.122)}`,
            borderColor: `${tint(props.tint, 0.22)}`,
          }}
        >
          {props.count}
        </span>
      </h3>
      {props.count === 0 ? (
        <p className="rounded-[var(--card-radius)] border border-dashed border-[var(--border-color)] p-4 text-[12px] text-[var(--text-tertiary)]">
          {props.hint}
        </p>
      ) : (
        <div className="flex flex-col gap-2.5">{props.children}</div>
      )}
    </section>
  );
}

const toast = (
  kind: 'success' | 'info' | 'warning' | 'error',
  message: string,
  duration?: number,
) => appStore.getState().pushToast({ kind, message, ...(duration ? { duration } : {}) });

async function addNow(path: string) {
  const position = await appStore.getState().addFolder(path);
  if (position === 1) toast('success', 'Folder added — indexing started');
  else if (position > 1) toast('success', `Folder added — queued (position ${position})`);
}

async function reindex(path: string) {
  if (appStore.getState().backgroundTask) return;
  try {
    const position = await appStore.getState().indexDirectory(path);
    if (position === 1) toast('info', 'Reindex started');
    else if (position > 1) toast('info', `Queued for reindex (position ${position})`);
  } catch (error) {
    const { kind, message } = indexRefusalToast(error);
    toast(kind, message);
  }
}

// The files the current or last run could not read or store (a full disk), as
// its progress record tells them.
function IndexingFailures() {
  const error = useAppStore((state) => state.indexingProgress.error);
  if (!error) return null;
  return (
    <p
      role="status"
      className="mb-4 flex items-start gap-2 rounded-lg border border-[rgba(245,158,11,0.3)] bg-[rgba(245,158,11,0.08)] px-3 py-2 text-[12px] break-words text-[var(--text-secondary)]"
    >
      <AlertTriangle size={14} color="#F59E0B" className="mt-px shrink-0" />
      {error}
    </p>
  );
}

function FolderList() {
  const folders = useAppStore((state) => state.folders);
  const queue = useAppStore((state) => state.indexQueue);
  const blocked = useAppStore((state) => state.backgroundTask !== null);
  const [scheduling, setScheduling] = useState<string | null>(null);
  const [removing, setRemoving] = useState<string | null>(null);
  const reorder = useCommand(core.reorderIndexQueue, { log: 'reorderIndexQueue failed:' });
  const schedule = useCommand(core.addFolderScheduled, {
    log: 'addFolderScheduled failed:',
    onFailure: (error) => toast('error', `Failed to schedule folder: ${error}`),
  });
  const addLater = async (path: string, startMs: number) => {
    const position = await schedule.run(path, startMs);
    if (position === NO_ANSWER) return;
    await appStore.getState().loadFolders();
    toast(
      'success',
      `Folder added — scheduled for ${localTime(startMs)} (queue position ${position ?? 0})`,
      6000,
    );
  };
  // Forgets the folder's unreadable files and queues it, so that its run reads them again.
  const retry = useCommand(core.retryUnreadableFiles, {
    onAnswer: (position) => {
      if (position === 1) toast('info', 'Reading the files again');
      else if (position) toast('info', `Queued to read the files again (position ${position})`);
    },
    onFailure: (error) => {
      const { kind, message } = indexRefusalToast(error);
      toast(kind, message);
    },
  });
  const actions: CardActions & { queue: IndexQueueItem[] } = {
    queue,
    onReindex: (path) => void reindex(path),
    onRetryUnreadable: (path) => void retry.run(path),
    onRemove: setRemoving,
    blocked,
  };
  const columns = folderColumns(folders, queue);
  const upNextCount = (columns.active ? 1 : 0) + columns.pending.length + columns.waiting.length;

  const addFolder = async () => {
    const path = await pickFolder().catch((error) => {
      console.error('Folder dialog failed:', error);
      return null;
    });
    if (path) setScheduling(path);
  };

  return (
    <>
      <IndexingFailures />
      {folders.length === 0 ? (
        <div className="flex flex-col items-center gap-1 rounded-[var(--card-radius)] border border-[var(--border-subtle)] bg-[var(--bg-secondary)] p-8 text-center">
          <FolderOpen size={24} color="var(--text-tertiary)" />
          <p className="text-[13px] font-semibold text-[var(--text-primary)]">No index folders</p>
          <p className="text-[12px] text-[var(--text-tertiary)]">
            Add folders to include in your search index
          </p>
        </div>
      ) : (
        <div className="grid grid-cols-[repeat(auto-fit,minmax(380px,1fr))] gap-4">
          <FolderColumn
            title="Up next"
            tint={BRAND}
            count={upNextCount}
            hint="Nothing scheduled. New folders will land here."
          >
            {columns.active && <FolderCard folder={columns.active} {...actions} />}
            {columns.pending.length > 0 && (
              <Reorder.Group
                axis="y"
                values={columns.pending.map((folder) => folder.path)}
                onReorder={(newOrder: string[]) => void reorder.run(newOrder)}
                className="flex flex-col gap-2.5"
              >
                {columns.pending.map((folder) => (
                  <DraggableFolderCard key={folder.id} folder={folder} {...actions} />
                ))}
              </Reorder.Group>
            )}
            {columns.waiting.map((folder) => (
              <FolderCard key={folder.id} folder={folder} {...actions} />
            ))}
          </FolderColumn>
          <FolderColumn
            title="Indexed"
            tint="#22C55E"
            count={columns.indexed.length}
            hint="Indexed folders will appear here once their first scan completes."
          >
            {columns.indexed.map((folder) => (
              <FolderCard key={folder.id} folder={folder} {...actions} />
            ))}
          </FolderColumn>
        </div>
      )}
      <button
        type="button"
        onClick={() => void addFolder()}
        className="mt-4 flex w-full items-center justify-center gap-2 rounded-xl border-[1.5px] border-dashed border-[var(--border-color)] bg-transparent py-3 text-[13px] text-[var(--text-tertiary)] hover:border-brand-blue hover:bg-[var(--bg-active)] hover:text-brand-blue"
      >
        <Plus size={14} />
        Add folder
      </button>
      {scheduling && (
        <ScheduleDialog
          folderPath={scheduling}
          onIndexNow={() => {
            setScheduling(null);
            void addNow(scheduling);
          }}
          onScheduled={(startMs) => {
            setScheduling(null);
            void addLater(scheduling, startMs);
          }}
          onCancel={() => setScheduling(null)}
        />
      )}
      {removing && (
        <ConfirmDialog
          title="Remove folder?"
          message={`This will remove "${removing}" from the index and delete all indexed data from it. The original files on disk are not touched.`}
          confirmLabel="Remove"
          confirmKind="danger"
          onConfirm={() => {
            setRemoving(null);
            void appStore.getState().removeFolder(removing);
          }}
          onCancel={() => setRemoving(null)}
        />
      )}
    </>
  );
}

type IndexTab = 'folders' | 'types';

export function IndexView() {
  const [tab, setTab] = useState<IndexTab>('folders');
  return (
    <div className="page-enter">
      <h1 className="text-[22px] font-bold text-[var(--text-primary)]">Index</h1>
      <p className="mb-6 text-[13px] text-[var(--text-secondary)]">
        Configure folders and file types for your search index.
      </p>
      <div
        role="tablist"
        className="mb-5 inline-flex rounded-lg border border-[var(--border-subtle)] p-0.5 text-[12px]"
      >
        {(
          [
            ['folders', 'Folders'],
            ['types', 'File Types'],
          ] as const
        ).map(([id, label]) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={tab === id}
            onClick={() => setTab(id)}
            className={`rounded-md px-3 py-1 font-medium ${tab === id ? 'bg-[var(--bg-active)] text-brand-blue' : 'text-[var(--text-secondary)]'}`}
          >
            {label}
          </button>
        ))}
      </div>
      {tab === 'folders' ? (
        <>
          <ActiveHoursCard />
          <FolderList />
        </>
      ) : (
        <FileTypesPanel />
      )}
    </div>
  );
}
