// The overlay's chat: tabs of conversations with their pinned files, the
// messages of the shown tab, and the composer with its slash commands.
// Results dropped on the panel are pinned to a chat.

import {
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type DragEvent,
  type KeyboardEvent,
} from 'react';
import { createPortal } from 'react-dom';
import { File as FileIcon, Loader2, Plus, Send, Sparkles, Wand2, X } from 'lucide-react';
import { KeyCap } from '../../../components/KeyCap';
import { popoverPanelStyle } from '../../../components/popoverStyles';
import { placeDropdown, type DropdownPlacement } from '../../../lib/dropdown';
import { answerWaitingMessages, pickWaitingMessage } from '../../../lib/waitingMessages';
import { MAX_CHAT_TABS, MAX_PINNED_DOCS } from '../../../store/chatSlice';
import type { ChatTab, PinnedDoc } from '../../../store/types';
import { appStore, useAppStore } from '../../pageStore';
import { RESULT_DRAG_TYPES } from '../results';
import { AssistantMessage, UserMessageBubble } from './AssistantMessage';
import { regenerate, sendQuestion } from './conversation';
import { matchingSlashCommands, slashFilter, type SlashCommand } from './slashCommands';

const ACCENT = '#5B7FFF';
const MAX_BOX_HEIGHT = 120;
const WAITING_ROTATE_MS = 10_000;
const REFINE_TEXT = 'Tell me more about ';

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
        boxShadow: active ? `inset 0 -2px 0 ${ACCENT}` : undefined,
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
            background: ACCENT,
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

function ChatTabBar({ onClose }: { onClose: () => void }) {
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
      <Sparkles size={14} color={ACCENT} style={{ flexShrink: 0 }} />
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

function PinnedFilesBar({ tab }: { tab: ChatTab }) {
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

function SlashCommandMenu(props: {
  anchor: HTMLElement | null;
  commands: SlashCommand[];
  highlight: number;
  onHighlight: (index: number) => void;
  onPick: (command: SlashCommand) => void;
  onClose: () => void;
}) {
  const { anchor, onClose } = props;
  const panelRef = useRef<HTMLDivElement>(null);
  const [placement, setPlacement] = useState<DropdownPlacement | null>(null);
  useLayoutEffect(() => {
    const place = () => {
      const rect = anchor?.getBoundingClientRect();
      if (rect) setPlacement(placeDropdown(rect, 320, 360, 0.66));
    };
    place();
    window.addEventListener('resize', place);
    return () => window.removeEventListener('resize', place);
  }, [anchor]);
  useEffect(() => {
    const onPress = (event: MouseEvent) => {
      const target = event.target as Node;
      if (!panelRef.current?.contains(target) && !anchor?.contains(target)) onClose();
    };
    document.addEventListener('mousedown', onPress);
    return () => document.removeEventListener('mousedown', onPress);
  }, [anchor, onClose]);
  if (!placement) return null;
  return createPortal(
    <div
      ref={panelRef}
      role="listbox"
      aria-label="Slash commands"
      style={{
        ...popoverPanelStyle,
        left: placement.left,
        top: placement.top,
        width: placement.width,
        maxHeight: placement.maxHeight,
        padding: 4,
      }}
    >
      <div
        style={{
          padding: '6px 8px',
          fontSize: 9.5,
          fontWeight: 700,
          textTransform: 'uppercase',
          color: 'var(--overlay-text-faint)',
        }}
      >
        Slash commands
      </div>
      {props.commands.map((command, index) => {
        const lit = index === props.highlight;
        const Icon = command.icon;
        return (
          <div
            key={command.id}
            role="option"
            aria-selected={lit}
            onMouseEnter={() => props.onHighlight(index)}
            onMouseDown={(event) => event.preventDefault()}
            onClick={() => props.onPick(command)}
            style={{
              display: 'flex',
              alignItems: 'center',
              gap: 8,
              padding: '6px 8px',
              borderRadius: 6,
              cursor: 'pointer',
              background: lit ? 'var(--overlay-bg-hover)' : undefined,
            }}
          >
            <span
              style={{
                display: 'inline-flex',
                padding: 5,
                borderRadius: 6,
                color: lit ? ACCENT : 'var(--overlay-text-muted)',
                background: lit ? 'rgba(91,127,255,0.14)' : 'var(--overlay-bg-subtle)',
              }}
            >
              <Icon size={12} />
            </span>
            <span style={{ display: 'flex', flexDirection: 'column', minWidth: 0, flex: 1 }}>
              <span style={{ fontSize: 12, fontWeight: 500 }}>
                {command.label}{' '}
                <span
                  style={{
                    fontFamily: 'var(--font-mono)',
                    fontSize: 10.5,
                    color: 'var(--overlay-text-faint)',
                  }}
                >
                  {command.trigger}
                </span>
              </span>
              <span
                style={{
                  fontSize: 10.5,
                  color: 'var(--overlay-text-muted)',
                  overflow: 'hidden',
                  textOverflow: 'ellipsis',
                  whiteSpace: 'nowrap',
                }}
              >
                {command.description}
              </span>
            </span>
            {command.needsInput && (
              <Wand2 size={11} style={{ color: 'var(--overlay-text-faint)' }} />
            )}
          </div>
        );
      })}
    </div>,
    document.body,
  );
}

function useWaitingText(active: boolean): string | null {
  const [text, setText] = useState<string | null>(null);
  useEffect(() => {
    if (!active) return setText(null);
    setText(pickWaitingMessage(answerWaitingMessages));
    const rotation = setInterval(
      () => setText(pickWaitingMessage(answerWaitingMessages)),
      WAITING_ROTATE_MS,
    );
    return () => clearInterval(rotation);
  }, [active]);
  return text;
}

function ChatConversation({ tab }: { tab: ChatTab }) {
  const boxRef = useRef<HTMLTextAreaElement>(null);
  const commandsRef = useRef<HTMLButtonElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const [slash, setSlash] = useState<string | null>(null);
  const [highlight, setHighlight] = useState(0);
  const streaming = tab.isStreaming;
  const waiting = useWaitingText(streaming);
  const matches = slash === null ? [] : matchingSlashCommands(slash);
  const menuShown = slash !== null && matches.length > 0;

  useEffect(() => boxRef.current?.focus(), []);
  useEffect(() => setHighlight(0), [matches.length, slash === null]);
  useEffect(() => {
    const list = listRef.current;
    if (list) list.scrollTop = list.scrollHeight;
  }, [tab.messages.length]);

  const fit = () => {
    const box = boxRef.current;
    if (!box) return;
    box.style.height = 'auto';
    box.style.height = `${Math.min(box.scrollHeight, MAX_BOX_HEIGHT)}px`;
  };
  const setBox = (text: string) => {
    if (boxRef.current) boxRef.current.value = text;
    fit();
  };
  const send = () => {
    if (sendQuestion(appStore, tab.id, boxRef.current?.value ?? '')) setBox('');
  };
  const sendNextFrame = (text: string) => {
    setBox(text);
    requestAnimationFrame(send);
  };
  const pick = (command: SlashCommand) => {
    setSlash(null);
    if (command.needsInput) {
      setBox(command.question);
      const box = boxRef.current;
      box?.focus();
      box?.setSelectionRange(command.question.length, command.question.length);
    } else {
      sendNextFrame(command.question);
    }
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (menuShown && ['Enter', 'Escape', 'ArrowUp', 'ArrowDown'].includes(event.key)) {
      event.preventDefault();
      event.stopPropagation();
      if (event.key === 'Enter') pick(matches[highlight]);
      else if (event.key === 'Escape') setSlash(null);
      else {
        const step = event.key === 'ArrowDown' ? 1 : -1;
        setHighlight((current) => Math.max(0, Math.min(matches.length - 1, current + step)));
      }
      return;
    }
    if (event.key === 'Enter' && !event.shiftKey) {
      event.preventDefault();
      send();
    }
  };

  const messages = tab.messages;
  return (
    <>
      <div
        ref={listRef}
        style={{
          flex: 1,
          minHeight: 0,
          overflowY: 'auto',
          padding: 14,
          display: 'flex',
          flexDirection: 'column',
          gap: 14,
        }}
      >
        {messages.length === 0 ? (
          <div
            style={{
              margin: 'auto',
              textAlign: 'center',
              display: 'flex',
              flexDirection: 'column',
              alignItems: 'center',
              gap: 8,
              color: 'var(--overlay-text-muted)',
            }}
          >
            <Sparkles size={36} style={{ opacity: 0.25 }} />
            <div style={{ fontSize: 13, fontWeight: 500, color: 'var(--overlay-text)' }}>
              Ask a question about your files
            </div>
            <div style={{ fontSize: 11.5 }}>
              Follow-ups continue the same conversation. Each tab is its own chat.
            </div>
          </div>
        ) : (
          messages.map((message, index) =>
            message.role === 'user' ? (
              <UserMessageBubble key={message.id} text={message.content} />
            ) : (
              <AssistantMessage
                key={message.id}
                message={message}
                isLast={index === messages.length - 1}
                onRegenerate={() => regenerate(appStore, tab.id)}
                onRefine={() => {
                  setBox(REFINE_TEXT);
                  boxRef.current?.focus();
                  boxRef.current?.setSelectionRange(REFINE_TEXT.length, REFINE_TEXT.length);
                }}
                onFollowUp={sendNextFrame}
              />
            ),
          )
        )}
      </div>
      <div style={{ padding: '8px 12px 10px', borderTop: '1px solid var(--overlay-border)' }}>
        <div
          style={{
            display: 'flex',
            alignItems: 'flex-end',
            gap: 6,
            padding: 6,
            borderRadius: 10,
            border: '1px solid var(--overlay-border)',
            background: 'var(--overlay-bg-subtle)',
          }}
        >
          <button
            ref={commandsRef}
            type="button"
            title="Commands (or type / in the message)"
            aria-label="Commands"
            disabled={streaming}
            onClick={() => setSlash((current) => (current === null ? '' : null))}
            style={{
              display: 'inline-flex',
              padding: 5,
              borderRadius: 6,
              cursor: 'pointer',
              color: menuShown ? ACCENT : 'var(--overlay-text-muted)',
            }}
          >
            <Plus size={14} />
          </button>
          <textarea
            ref={boxRef}
            aria-label="Message"
            rows={1}
            disabled={streaming}
            placeholder={streaming && waiting ? waiting : 'Message the AI… (try /)'}
            onInput={(event) => {
              fit();
              const filter = slashFilter(event.currentTarget.value);
              if (filter !== null) setSlash(filter);
              else if (slash !== null) setSlash(null);
            }}
            onKeyDown={onKeyDown}
            style={{
              flex: 1,
              resize: 'none',
              fontSize: 12.5,
              lineHeight: 1.5,
              padding: '4px 2px',
              maxHeight: MAX_BOX_HEIGHT,
              background: 'transparent',
              outline: 'none',
              color: 'var(--overlay-text)',
            }}
          />
          <button
            type="button"
            title={streaming ? 'Sending…' : 'Send (Enter)'}
            aria-label="Send"
            disabled={streaming}
            onClick={send}
            style={{
              display: 'inline-flex',
              padding: 6,
              borderRadius: 8,
              cursor: 'pointer',
              color: streaming ? ACCENT : '#fff',
              background: streaming ? 'var(--overlay-bg-hover)' : ACCENT,
            }}
          >
            {streaming ? <Loader2 size={13} className="animate-spin-smooth" /> : <Send size={13} />}
          </button>
        </div>
        <div
          style={{
            display: 'flex',
            justifyContent: 'flex-end',
            alignItems: 'center',
            gap: 4,
            marginTop: 5,
            fontSize: 10,
            color: 'var(--overlay-text-faint)',
          }}
        >
          <KeyCap size={9}>Enter</KeyCap> send · <KeyCap size={9}>Shift+Enter</KeyCap> newline
        </div>
      </div>
      {menuShown && (
        <SlashCommandMenu
          anchor={commandsRef.current}
          commands={matches}
          highlight={highlight}
          onHighlight={setHighlight}
          onPick={pick}
          onClose={() => setSlash(null)}
        />
      )}
    </>
  );
}

/** The pinned file a dropped result carries; null for none or an unreadable one. */
export function droppedDoc(data: Pick<DataTransfer, 'getData' | 'types'>): PinnedDoc | null {
  const type = RESULT_DRAG_TYPES.find((candidate) => data.types.includes(candidate));
  if (!type) return null;
  const text = data.getData(type);
  console.debug('[qs] chat drop', text.length, [...data.types]);
  if (!text) return null;
  try {
    const doc = JSON.parse(text) as PinnedDoc;
    return typeof doc?.fileId === 'number' ? doc : null;
  } catch (error) {
    console.warn('invalid drop payload:', error);
    return null;
  }
}

const carriesResult = (event: DragEvent) =>
  RESULT_DRAG_TYPES.some((type) => event.dataTransfer.types.includes(type));

export function ChatPanel({ onClose }: { onClose: () => void }) {
  const tabs = useAppStore((state) => state.chatTabs);
  const activeId = useAppStore((state) => state.activeChatTabId);
  const [dropping, setDropping] = useState(false);
  const active = tabs.find((tab) => tab.id === activeId);

  useEffect(() => {
    const state = appStore.getState();
    if (state.chatTabs.length === 0) state.createChatTab();
    else if (!state.chatTabs.some((tab) => tab.id === state.activeChatTabId)) {
      state.setActiveChatTab(state.chatTabs[0].id);
    }
  }, []);

  const onDrop = (event: DragEvent) => {
    event.preventDefault();
    setDropping(false);
    const doc = droppedDoc(event.dataTransfer);
    if (!doc) return;
    const state = appStore.getState();
    if (state.createChatTab([doc]) === null && state.activeChatTabId) {
      state.pinDocToTab(state.activeChatTabId, doc);
    }
  };

  return (
    <div
      onDragOver={(event) => {
        if (!carriesResult(event)) return;
        event.preventDefault();
        event.dataTransfer.dropEffect = 'copy';
        setDropping(true);
      }}
      onDragLeave={(event) => {
        if (event.target === event.currentTarget) setDropping(false);
      }}
      onDrop={onDrop}
      style={{
        position: 'relative',
        display: 'flex',
        flexDirection: 'column',
        height: '100%',
        outline: dropping ? `2px solid ${ACCENT}` : undefined,
        outlineOffset: -2,
      }}
    >
      <ChatTabBar onClose={onClose} />
      {active ? (
        <>
          <PinnedFilesBar tab={active} />
          <ChatConversation key={active.id} tab={active} />
        </>
      ) : (
        <div style={{ margin: 'auto', fontSize: 12, color: 'var(--overlay-text-muted)' }}>
          No chat tab — click + to start one
        </div>
      )}
      {dropping && (
        <div
          style={{
            position: 'absolute',
            inset: 0,
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
            pointerEvents: 'none',
            backdropFilter: 'blur(2px)',
            background: 'rgba(91,127,255,0.1)',
            fontSize: 13,
            fontWeight: 600,
            color: ACCENT,
          }}
        >
          Drop to ask AI about this file
        </div>
      )}
    </div>
  );
}
