// The right-click menu of a result row.

import { useEffect, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { Bot, Copy, ExternalLink, FolderOpen, Link, Pencil, type LucideIcon } from 'lucide-react';
import * as core from '../../api/commands';
import { useCommand } from '../../api/useCommand';
import { useEscapeLayer } from '../../lib/escapeLayers';
import type { AppMode, SearchResult } from '../../api/types';
import { writeClipboardText } from '../../bridge';
import { appModeLabels } from '../../lib/constants';
import { surface } from '../../lib/windowSurfaces';

export type BlockedReason = Exclude<AppMode, 'active'>;

export interface RowActions {
  onFindSimilar: (fileId: number) => void;
  onRename?: (row: SearchResult) => void;
  onAskAi?: (row: SearchResult) => void;
  blockedReason: BlockedReason | null;
}

interface Props extends RowActions {
  x: number;
  y: number;
  row: SearchResult;
  onClose: () => void;
}

const ignore = (call: () => Promise<unknown>) => () => void call().catch(() => undefined);

function Item(props: {
  icon: LucideIcon;
  label: string;
  blockedReason?: BlockedReason | null;
  onRun: () => void;
  onClose: () => void;
}): ReactNode {
  const { icon: Icon, blockedReason } = props;
  const blocked = Boolean(blockedReason);
  return (
    <button
      type="button"
      role="menuitem"
      aria-disabled={blocked || undefined}
      title={
        blockedReason
          ? `Paused — switch out of ${appModeLabels[blockedReason]} mode to use this`
          : undefined
      }
      className={blocked ? undefined : 'qs-popover-option'}
      onClick={() => {
        if (blocked) return;
        props.onRun();
        props.onClose();
      }}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 10,
        width: '100%',
        padding: '7px 10px',
        borderRadius: 6,
        fontSize: 12.5,
        textAlign: 'left',
        whiteSpace: 'nowrap',
        cursor: blocked ? 'not-allowed' : 'pointer',
        opacity: blocked ? 0.55 : 1,
        color: blocked ? 'var(--overlay-text-faint)' : 'var(--overlay-text)',
      }}
    >
      <Icon size={14} style={{ opacity: 0.5 }} />
      {props.label}
    </button>
  );
}

export function ResultContextMenu(props: Props) {
  const { row, onClose } = props;
  const openFile = useCommand(core.openFile);
  const openFolder = useCommand(core.openFolder);

  useEscapeLayer(true, onClose);
  useEffect(() => {
    const onClick = () => onClose();
    window.addEventListener('click', onClick);
    window.addEventListener('contextmenu', onClick);
    return () => {
      window.removeEventListener('click', onClick);
      window.removeEventListener('contextmenu', onClick);
    };
  }, [onClose]);

  const item = (
    icon: LucideIcon,
    label: string,
    onRun: () => void,
    blocked?: BlockedReason | null,
  ) => <Item icon={icon} label={label} onRun={onRun} onClose={onClose} blockedReason={blocked} />;

  return createPortal(
    <div
      {...surface}
      role="menu"
      aria-label={`Actions for ${row.filename}`}
      className="animate-in"
      onClick={(event) => event.stopPropagation()}
      onContextMenu={(event) => {
        event.preventDefault();
        event.stopPropagation();
      }}
      style={{
        position: 'fixed',
        left: props.x,
        top: props.y,
        zIndex: 100,
        minWidth: 180,
        padding: 4,
        borderRadius: 10,
        background: 'var(--overlay-bg)',
        backdropFilter: 'blur(20px)',
        boxShadow: '0 8px 30px rgba(0,0,0,0.3), 0 0 0 1px var(--overlay-border)',
      }}
    >
      {item(ExternalLink, 'Open', () => void openFile.run(row.file_path))}
      {item(FolderOpen, 'Open Folder', () => void openFolder.run(row.file_path))}
      {props.onAskAi &&
        item(Bot, 'Ask AI about this', () => props.onAskAi!(row), props.blockedReason)}
      {item(Link, 'Find Similar', () => props.onFindSimilar(row.file_id))}
      {props.onRename &&
        item(Pencil, 'Suggest better name…', () => props.onRename!(row), props.blockedReason)}
      {item(
        Copy,
        'Copy Path',
        ignore(() => writeClipboardText(row.file_path)),
      )}
      {item(
        Copy,
        'Copy Snippet',
        ignore(() => writeClipboardText(row.chunk_text)),
      )}
    </div>,
    document.body,
  );
}
