// A scripted stand-in for the desktop shell and the core, speaking the bridge
// contract (src/BRIDGE.md) from the page's side: it takes the messages that
// the page posts to the shell's message handler and answers through
// `window.__QS_BRIDGE__`, always asynchronously and through JSON, like the
// real shell. Unit tests install it in jsdom; the browser tests inject it
// into the served pages as `window.__QS_FAKE_CORE__`. Like the shell, it
// refuses a command that the page's window may not call, by the core's command
// table (commandTable.json, written by quillstone-command-table).

import commandTable from './commandTable.json';
import { registryEntries } from './modelEntries';

export type Reply = (args: Record<string, unknown>) => unknown;

/** The labels the shell gives its windows. */
export type WindowLabel = 'main' | 'search' | 'tray-popup';

const windowsOf: Record<string, { windows: string[] } | undefined> = commandTable;

/** Whether the window's page may call the command; shell operations have lists of their own. */
export function windowMayCall(window: WindowLabel, cmd: string): boolean {
  if (window === 'main' || cmd.startsWith('shell:')) return true;
  return windowsOf[cmd]?.windows.includes(window) ?? false;
}

/** The window whose page is loaded, by the page's file name. */
function windowOfPage(page: Window): WindowLabel {
  const path = page.location?.pathname ?? '';
  if (path.endsWith('/search.html')) return 'search';
  if (path.endsWith('/tray-popup.html')) return 'tray-popup';
  return 'main';
}

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

interface Endpoint {
  resolve(id: number, value: unknown): void;
  reject(id: number, error: unknown): void;
  event(name: string, payload: unknown): void;
}

type FakeWindow = Window & {
  webkit?: { messageHandlers?: Record<string, { postMessage(message: string): void } | undefined> };
  __QS_BRIDGE__?: Endpoint;
};

const wire = (value: unknown) => (value === undefined ? null : JSON.parse(JSON.stringify(value)));

export class FakeCore {
  readonly calls: RecordedCall[] = [];
  private readonly replies = new Map<string, Reply>();

  constructor(
    private readonly page: FakeWindow,
    readonly window: WindowLabel = windowOfPage(page),
  ) {}

  /** Starts taking the page's messages. */
  attach(): this {
    this.page.webkit = {
      messageHandlers: { quillstone: { postMessage: (message) => this.receive(message) } },
    };
    return this;
  }

  /** The answer to a command: a value, a promise, or a throw with the error text. */
  reply(cmd: string, answer: Reply): this {
    this.replies.set(cmd, answer);
    return this;
  }

  /** Every later call of the command is refused with this text. */
  refuse(cmd: string, errorText: string): this {
    return this.reply(cmd, () => {
      throw errorText;
    });
  }

  /** Arguments of every call of the command, oldest first. */
  argsOf(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((call) => call.cmd === cmd).map((call) => call.args);
  }

  /** A broadcast event, delivered as the shell delivers it. */
  emit(event: string, payload: unknown = null): void {
    this.page.__QS_BRIDGE__?.event(event, wire(payload));
  }

  private receive(message: string): void {
    const { id, cmd, args } = JSON.parse(message) as { id: number } & RecordedCall;
    this.calls.push({ cmd, args });
    const answer = this.replies.get(cmd);
    Promise.resolve()
      .then(() => {
        if (!windowMayCall(this.window, cmd)) {
          throw `Command ${cmd} is not allowed in the ${this.window} window`;
        }
        if (!answer) throw `Command ${cmd} not found`;
        return answer(args);
      })
      .then(
        (value) => this.page.__QS_BRIDGE__?.resolve(id, wire(value)),
        (error: unknown) =>
          this.page.__QS_BRIDGE__?.reject(
            id,
            error instanceof Error ? error.message : String(error),
          ),
      );
  }
}

/** Replies to everything the three pages ask for when they start: a small, healthy index. */
export function withStartupReplies(core: FakeCore): FakeCore {
  const settings = {
    theme: 'system',
    hotkey: 'Ctrl+K',
    hotkey_secondary: '',
    launch_at_startup: false,
    watcher_enabled: true,
    model_path: null,
    pipeline_ready: true,
  };
  const startup: Record<string, unknown> = {
    get_stats: {
      file_count: 1200,
      folder_count: 2,
      chunk_count: 8400,
      vector_count: 8400,
      index_size_bytes: 52_428_800,
      last_indexed: '2024-05-01 10:00:00',
    },
    get_folders: [],
    list_unread_files: { unreadable: [], name_only: [] },
    get_settings: settings,
    get_hardware_info: {
      total_ram_mb: 16384,
      available_ram_mb: 9000,
      cpu_model: 'Test CPU',
      cpu_cores: 8,
      gpu_available: false,
      gpu_description: null,
      recommended_profile: 'balanced',
    },
    get_performance_profile: {
      profile: 'balanced',
      features: { rag: true, summaries: true, rename: true, whisper: false, video: false },
    },
    get_setup_completed: true,
    get_app_mode: 'active',
    get_mode_toggle_hotkey: 'Ctrl+Shift+P',
    get_summary_interrupt_count: 0,
    get_background_task: null,
    get_background_summary_state: {
      enabled: true,
      paused_by_user: false,
      stopped_by_user: false,
      done: 0,
      total: 0,
      current_folder_path: null,
      current_folder_done: 0,
      current_folder_total: 0,
      current: null,
      pause_reason: null,
    },
    get_index_queue: [],
    get_search_history: [],
    get_extension_counts: [],
    get_disabled_extensions: [],
    get_update_channel: 'stable',
    get_global_active_hours: { enabled: false, start_min: 1320, end_min: 360 },
    get_recent_files: { files: [], total: 0 },
    get_model_status: registryEntries(),
    get_watcher_status: { active: true, watched_folders: 0 },
    llm_status: {
      loaded: false,
      loading: false,
      model_id: null,
      available_models: [],
      default_model_id: null,
    },
    is_pipeline_ready: true,
    get_model_info: {
      default_model: 'test-embedder',
      is_custom: false,
      custom_model_path: null,
      device_type: 'cpu',
      gpu_available: false,
      gpu_enabled: false,
    },
    'shell:app_version': '1.0.0',
    'shell:tray_available': true,
    'shell:window_set_shape': null,
    'shell:window_prepared': null,
  };
  for (const [cmd, value] of Object.entries(startup)) core.reply(cmd, () => value);
  return core;
}
