// The overlay's chat: tabs of conversations with their pinned files, the
// messages of the shown tab, and the composer with its slash commands.
// Results dropped on the panel are pinned to a chat.

import { useEffect, useRef, useState, type DragEvent, type KeyboardEvent } from 'react';
import { Plus, Send, Sparkles, Square } from 'lucide-react';
import * as core from '../../../api/commands';
import { useCommand } from '../../../api/useCommand';
import { KeyCap } from '../../../components/KeyCap';
import { answerWaitingMessages, pickWaitingMessage } from '../../../lib/waitingMessages';
import type { ChatTab, PinnedDoc } from '../../../store/types';
import { appStore, useAppStore } from '../../pageStore';
import { RESULT_DRAG_TYPES } from '../results';
import { AssistantMessage, UserMessageBubble } from './AssistantMessage';
import { ChatTabBar, PinnedFilesBar } from './ChatTabs';
import { SlashCommandMenu } from './SlashCommandMenu';
import { regenerate, sendQuestion } from './conversation';
import { matchingSlashCommands, slashFilter, type SlashCommand } from './slashCommands';
import { BRAND, tint } from '../../../lib/color';
import { useKeyedState } from '../../../lib/useKeyedState';

const MAX_BOX_HEIGHT = 120;
const WAITING_ROTATE_MS = 10_000;
const REFINE_TEXT = 'Tell me more about ';

function useWaitingText(active: boolean): string | null {
  const [text, setText] = useKeyedState(active, () =>
    active ? pickWaitingMessage(answerWaitingMessages) : null,
  );
  useEffect(() => {
    if (!active) return;
    const rotation = setInterval(
      () => setText(pickWaitingMessage(answerWaitingMessages)),
      WAITING_ROTATE_MS,
    );
    return () => clearInterval(rotation);
  }, [active, setText]);
  return text;
}

function ChatConversation({ tab }: { tab: ChatTab }) {
  const boxRef = useRef<HTMLTextAreaElement>(null);
  const commandsRef = useRef<HTMLButtonElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const [slash, setSlash] = useState<string | null>(null);
  const streaming = tab.isStreaming;
  const waiting = useWaitingText(streaming);
  const matches = slash === null ? [] : matchingSlashCommands(slash);
  // The first row is highlighted whenever the menu opens or its rows change.
  const [highlight, setHighlight] = useKeyedState(`${slash === null}/${matches.length}`, 0);
  const menuShown = slash !== null && matches.length > 0;
  const cancelAnswer = useCommand(core.cancelActiveLlmWork);

  useEffect(() => boxRef.current?.focus(), []);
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
              color: menuShown ? BRAND : 'var(--overlay-text-muted)',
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
          {streaming ? (
            // The answer ends with qa-cancelled and what it had written so far.
            <button
              type="button"
              title="Stop the answer"
              aria-label="Stop"
              onClick={() => void cancelAnswer.run()}
              style={{
                display: 'inline-flex',
                alignItems: 'center',
                gap: 4,
                padding: '5px 8px',
                borderRadius: 8,
                cursor: 'pointer',
                fontSize: 11.5,
                fontWeight: 600,
                color: '#EF4444',
                background: 'rgba(239,68,68,0.1)',
                border: '1px solid rgba(239,68,68,0.2)',
              }}
            >
              <Square size={11} fill="currentColor" /> Stop
            </button>
          ) : (
            <button
              type="button"
              title="Send (Enter)"
              aria-label="Send"
              onClick={send}
              style={{
                display: 'inline-flex',
                padding: 6,
                borderRadius: 8,
                cursor: 'pointer',
                color: '#fff',
                background: BRAND,
              }}
            >
              <Send size={13} />
            </button>
          )}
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
          anchor={commandsRef}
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
        outline: dropping ? `2px solid ${BRAND}` : undefined,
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
            background: tint(BRAND, 0.1),
            fontSize: 13,
            fontWeight: 600,
            color: BRAND,
          }}
        >
          Drop to ask AI about this file
        </div>
      )}
    </div>
  );
}
