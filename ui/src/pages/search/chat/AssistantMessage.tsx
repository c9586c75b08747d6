// One message of a chat tab: a question bubble, or an answer in the view
// its status calls for, with its sources, actions and follow-ups.

import { useEffect, useRef, useState, type ReactNode } from 'react';
import {
  AlertCircle,
  Check,
  Copy,
  ExternalLink,
  FileText,
  Loader2,
  RotateCw,
  Sparkles,
  Wand2,
  type LucideIcon,
} from 'lucide-react';
import * as core from '../../../api/commands';
import { useCommand } from '../../../api/useCommand';
import type { QaCitation } from '../../../api/types';
import { writeClipboardText } from '../../../bridge';
import { RotatingStatusPill } from '../../../components/RotatingStatusPill';
import { answerWaitingMessages } from '../../../lib/waitingMessages';
import type { ChatMessage } from '../../../store/types';
import { AnswerMarkdown } from './AnswerMarkdown';
import { copyableAnswer, isNoDirectAnswer } from './citations';
import { BRAND, tint } from '../../../lib/color';

const COPIED_MS = 1200;

export function UserMessageBubble({ text }: { text: string }) {
  return (
    <div style={{ display: 'flex', justifyContent: 'flex-end' }}>
      <div
        style={{
          maxWidth: '85%',
          padding: '8px 12px',
          borderRadius: '12px 12px 4px 12px',
          fontSize: 12.5,
          whiteSpace: 'pre-wrap',
          wordBreak: 'break-word',
          background: tint(BRAND, 0.14),
          border: `1px solid ${tint(BRAND, 0.25)}`,
        }}
      >
        {text}
      </div>
    </div>
  );
}

function CitationList({ citations }: { citations: QaCitation[] }) {
  const openFile = useCommand(core.openFile);
  return (
    <div
      aria-label="Sources"
      style={{
        display: 'flex',
        flexWrap: 'wrap',
        alignItems: 'center',
        gap: 6,
        paddingTop: 8,
        borderTop: '1px solid var(--overlay-border)',
      }}
    >
      <FileText size={12} style={{ color: 'var(--overlay-text-faint)' }} />
      {citations.map((citation, index) => (
        <button
          key={`${citation.n}-${index}`}
          type="button"
          title={`${citation.filename} — ${citation.snippet}`}
          onClick={() => void openFile.run(citation.file_path)}
          className="qs-popover-option"
          style={{
            display: 'inline-flex',
            alignItems: 'center',
            gap: 4,
            maxWidth: 200,
            padding: '2px 6px',
            borderRadius: 6,
            fontSize: 11,
            cursor: 'pointer',
            border: '1px solid var(--overlay-border)',
          }}
        >
          <strong style={{ color: BRAND }}>[{citation.n}]</strong>
          <span
            style={{
              maxWidth: 150,
              overflow: 'hidden',
              textOverflow: 'ellipsis',
              whiteSpace: 'nowrap',
            }}
          >
            {citation.filename}
          </span>
          <ExternalLink size={10} />
        </button>
      ))}
    </div>
  );
}

function AnswerActionButton(props: {
  icon: LucideIcon;
  label: string;
  title?: string;
  onClick: () => void;
}) {
  const { icon: Icon } = props;
  return (
    <button
      type="button"
      title={props.title ?? props.label}
      onClick={props.onClick}
      className="qs-popover-option"
      style={{
        display: 'inline-flex',
        alignItems: 'center',
        gap: 4,
        padding: '3px 8px',
        borderRadius: 6,
        fontSize: 11,
        cursor: 'pointer',
        opacity: 0.85,
        color: 'var(--overlay-text-secondary)',
        border: '1px solid var(--overlay-border)',
      }}
    >
      <Icon size={11} />
      {props.label}
    </button>
  );
}

function AnswerActions(props: { text: string; onRegenerate?: () => void; onRefine: () => void }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = () =>
    writeClipboardText(copyableAnswer(props.text)).then(
      () => {
        setCopied(true);
        clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), COPIED_MS);
      },
      () => undefined,
    );
  return (
    <div style={{ display: 'flex', gap: 6 }}>
      <AnswerActionButton
        icon={copied ? Check : Copy}
        label={copied ? 'Copied' : 'Copy'}
        onClick={() => void copy()}
      />
      {props.onRegenerate && (
        <AnswerActionButton
          icon={RotateCw}
          label="Regenerate"
          title="Re-run the same question with fresh sampling"
          onClick={props.onRegenerate}
        />
      )}
      <AnswerActionButton
        icon={Wand2}
        label="Refine"
        title={'Pre-fill the input with "Tell me more about " to dig deeper'}
        onClick={props.onRefine}
      />
    </div>
  );
}

function FollowUpChips({ texts, onPick }: { texts: string[]; onPick: (text: string) => void }) {
  return (
    <div style={{ display: 'flex', flexWrap: 'wrap', alignItems: 'center', gap: 6 }}>
      <span
        style={{
          fontSize: 10,
          fontWeight: 700,
          textTransform: 'uppercase',
          color: 'var(--overlay-text-faint)',
        }}
      >
        Follow up
      </span>
      {texts.map((text) => (
        <button
          key={text}
          type="button"
          title="Send this as your next question"
          className="qs-followup-chip"
          onClick={() => onPick(text)}
        >
          {text}
        </button>
      ))}
    </div>
  );
}

function StatusView(props: { message: ChatMessage; onRegenerate: () => void }) {
  const { content, status, citations = [] } = props.message;
  switch (status) {
    case 'loading':
      return <RotatingStatusPill pool={answerWaitingMessages} active />;
    case 'empty':
      return (
        <div
          style={{ display: 'flex', gap: 6, fontSize: 12.5, color: 'var(--overlay-text-faint)' }}
        >
          <AlertCircle size={14} style={{ flexShrink: 0, marginTop: 2 }} />
          {content}
        </div>
      );
    case 'error':
      return (
        <div
          role="alert"
          style={{
            padding: '8px 10px',
            borderRadius: 8,
            fontSize: 12,
            background: 'rgba(239,68,68,0.08)',
            border: '1px solid rgba(239,68,68,0.2)',
          }}
        >
          <div style={{ fontWeight: 600 }}>Couldn't run AI Q&amp;A</div>
          <div style={{ color: 'var(--overlay-text-secondary)' }}>
            {props.message.errorMsg || 'Unknown error'}
          </div>
        </div>
      );
    case 'cancelled':
      return (
        <>
          {content.trim() && <AnswerMarkdown text={content} citations={citations} />}
          <div
            style={{
              display: 'flex',
              alignItems: 'center',
              gap: 8,
              padding: '6px 10px',
              borderRadius: 8,
              fontSize: 11.5,
              background: 'var(--overlay-bg-subtle)',
            }}
          >
            <AlertCircle size={13} color="#F59E0B" />
            <span style={{ flex: 1 }}>Stopped before the answer was finished.</span>
            <button
              type="button"
              onClick={props.onRegenerate}
              style={{
                padding: '3px 10px',
                borderRadius: 6,
                color: '#fff',
                background: BRAND,
                cursor: 'pointer',
              }}
            >
              Resume
            </button>
          </div>
        </>
      );
    default:
      if (status === 'done' && isNoDirectAnswer(content, citations.length)) {
        return (
          <div
            style={{
              padding: '8px 10px',
              borderRadius: 8,
              fontSize: 12,
              background: 'var(--overlay-bg-subtle)',
            }}
          >
            <div style={{ color: 'var(--overlay-text)' }}>No direct answer in your files.</div>
            <div style={{ color: 'var(--overlay-text-secondary)' }}>
              These {citations.length} files matched semantically — open one to read the relevant
              section, or refine your question.
            </div>
          </div>
        );
      }
      return <AnswerMarkdown text={content} citations={citations} />;
  }
}

export function AssistantMessage(props: {
  message: ChatMessage;
  isLast: boolean;
  onRegenerate: () => void;
  onRefine: () => void;
  onFollowUp: (text: string) => void;
}): ReactNode {
  const { message } = props;
  const { status, citations = [], followups = [] } = message;
  const busy = status === 'loading' || status === 'streaming';
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 6 }}>
        <Sparkles size={12} color={BRAND} />
        <span
          style={{
            fontSize: 10,
            fontWeight: 700,
            textTransform: 'uppercase',
            color: 'var(--overlay-text-faint)',
          }}
        >
          Assistant
        </span>
        {busy && <Loader2 size={11} className="animate-spin-smooth" color={BRAND} />}
      </div>
      <StatusView message={message} onRegenerate={props.onRegenerate} />
      {citations.length > 0 && (status === 'streaming' || status === 'done') && (
        <CitationList citations={citations} />
      )}
      {status === 'done' && message.content.trim() !== '' && (
        <AnswerActions
          text={message.content}
          onRegenerate={props.isLast ? props.onRegenerate : undefined}
          onRefine={props.onRefine}
        />
      )}
      {status === 'done' && followups.length > 0 && (
        <FollowUpChips texts={followups} onPick={props.onFollowUp} />
      )}
    </div>
  );
}
