// The chat's tab bar (with renaming by double click) and the pinned files
// of the shown tab.

import { useState } from 'react';
import { File as FileIcon, Plus, Sparkles, X } from 'lucide-react';
import { MAX_CHAT_TABS, MAX_PINNED_DOCS } from '../../../store/chatSlice';
import type { ChatTab } from '../../../store/types';
import { appStore, useAppStore } from '../../pageStore';
import { BRAND } from '../../../lib/color';

function ChatTabButton({ tab, active }: { tab: ChatTab; active: boolean }) {
  const [editing, setEditing] = useState(false);
  const state = appStore.getState();
  const finish = (text: string | null) => {
    setEditing(false);
    const title = text?.trim();
    if (title && title !== tab.title) state.setTabTitle(tab.id, title);
  };
  return (
    <div
      role="tab"
      aria-selected={active}
      title={tab.title}
      onClick={() => !active && state.setActiveChatTab(tab.id)}
      onDoubleClick={() => setEditing(true)}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 4,
        minWidth: 44,
        maxWidth: 180,
        flexShrink: 0,
        padding: '6px 8px',
        fontSize: 11.5,
        cursor: 'pointer',
        fontWeight: active ? 600 : 500,
        color: active ? 'var(--overlay-text)' : 'var(--overlay-text-muted)',
        background: active ? 'var(--overlay-bg-hover)' : undefined,
        boxShadow: active ? `inset 0 -2px 0 ${BRAND}` : undefined,
      }}
    >
      {tab.isStreaming && (
        <span
          aria-label="Answering"
          style={{
            width: 6,
            height: 6,
            borderRadius: '50%',
            flexShrink: 0,
            background: BRAND,
            animation: 'pulse-soft 1.2s ease-in-out infinite',
          }}
        />
      )}
      {editing ? (
        <input
          autoFocus
          aria-label="Tab title"
          defaultValue={tab.title}
          onFocus={(event) => event.target.select()}
          onClick={(event) => event.stopPropagation()}
          onBlur={(event) => finish(event.target.value)}
          onKeyDown={(event) => {
            event.stopPropagation();
            if (event.key === 'Enter') finish(event.currentTarget.value);
            if (event.key === 'Escape') finish(null);
          }}
          style={{
            width: 110,
            fontSize: 11.5,
            background: 'transparent',
            outline: 'none',
            color: 'inherit',
          }}
        />
      ) : (
        <span style={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
          {tab.title}
        </span>
      )}
      <button
        type="button"
        aria-label={`Close ${tab.title}`}
        onClick={(event) => {
          event.stopPropagation();
          state.closeChatTab(tab.id);
        }}
        style={{
          display: 'inline-flex',
          flexShrink: 0,
          cursor: 'pointer',
          color: 'var(--overlay-text-faint)',
        }}
      >
        <X size={10} />
      </button>
    </div>
  );
}

export function ChatTabBar({ onClose }: { onClose: () => void }) {
  const tabs = useAppStore((state) => state.chatTabs);
  const activeId = useAppStore((state) => state.activeChatTabId);
  const full = tabs.length >= MAX_CHAT_TABS;
  return (
    <div
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 6,
        padding: '0 8px 0 12px',
        borderBottom: '1px solid var(--overlay-border)',
      }}
    >
      <Sparkles size={14} color={BRAND} style={{ flexShrink: 0 }} />
      <div
        role="tablist"
        aria-label="Chats"
        style={{ display: 'flex', flex: 1, minWidth: 0, overflowX: 'auto' }}
      >
        {tabs.map((tab) => (
          <ChatTabButton key={tab.id} tab={tab} active={tab.id === activeId} />
        ))}
      </div>
      <button
        type="button"
        title="New chat tab"
        aria-label="New chat tab"
        disabled={full}
        onClick={() => appStore.getState().createChatTab()}
        style={{
          display: 'inline-flex',
          padding: 4,
          cursor: full ? 'default' : 'pointer',
          opacity: full ? 0.35 : 1,
        }}
      >
        <Plus size={14} />
      </button>
      <button
        type="button"
        title="Close AI chat"
        aria-label="Close AI chat"
        onClick={onClose}
        style={{
          display: 'inline-flex',
          padding: 4,
          cursor: 'pointer',
          color: 'var(--overlay-text-muted)',
        }}
      >
        <X size={14} />
      </button>
    </div>
  );
}

export function PinnedFilesBar({ tab }: { tab: ChatTab }) {
  if (tab.pinnedDocs.length === 0) return null;
  return (
    <div
      style={{
        display: 'flex',
        flexWrap: 'wrap',
        alignItems: 'center',
        gap: 6,
        padding: '8px 12px',
        borderBottom: '1px solid var(--overlay-border)',
      }}
    >
      <span
        style={{
          fontSize: 9.5,
          fontWeight: 700,
          textTransform: 'uppercase',
          color: 'var(--overlay-text-faint)',
        }}
      >
        Pinned · {tab.pinnedDocs.length}/{MAX_PINNED_DOCS}
      </span>
      {tab.pinnedDocs.map((doc) => (
        <span
          key={doc.fileId}
          title={doc.filename}
          style={{
            display: 'inline-flex',
            alignItems: 'center',
            gap: 4,
            maxWidth: 180,
            padding: '2px 4px 2px 6px',
            borderRadius: 6,
            fontSize: 11,
            background: 'var(--overlay-bg-subtle)',
            border: '1px solid var(--overlay-border)',
          }}
        >
          <FileIcon size={11} style={{ flexShrink: 0 }} />
          <span style={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
            {doc.filename}
          </span>
          {doc.extension && (
            <span style={{ fontSize: 9, fontWeight: 700, color: 'var(--overlay-text-faint)' }}>
              {doc.extension.replace(/^\./, '').toUpperCase()}
            </span>
          )}
          <button
            type="button"
            title="Unpin from chat"
            aria-label={`Unpin ${doc.filename} from chat`}
            onClick={() => appStore.getState().unpinDocFromTab(tab.id, doc.fileId)}
            style={{
              display: 'inline-flex',
              cursor: 'pointer',
              color: 'var(--overlay-text-faint)',
            }}
          >
            <X size={10} />
          </button>
        </span>
      ))}
    </div>
  );
}
