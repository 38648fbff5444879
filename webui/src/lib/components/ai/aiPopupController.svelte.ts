// The AI actions popup's state: which view shows, the streamed answer and its errors. Only the
// latest request of an opening is shown: every send and every reset moves the counter on, and
// events of older requests are dropped.
import { aiAsk } from '$lib/commands';
import type { AiStreamEvent } from '$lib/events';
import type { AiImageContext, AiRequestConfig } from '$lib/records';
import { errorText, type UnlistenFn } from '$lib/shell';

/** What the popup needs of one opening (the editor hooks' session). */
export interface PopupSession {
  scope: 'selection' | 'note' | 'generate';
  text: string;
  /** The note's local images that may go with a request; null without a saved note. */
  images?: AiImageContext | null;
  expectedConfig: AiRequestConfig | null;
  placement: { selection: DOMRect | null; editor: DOMRect | null; source: boolean };
  current(): boolean;
  staleText(): string;
  apply(result: string): Promise<string | null>;
  discard(): void;
  close(): void;
  readonly closed: boolean;
}

export type PopupView = 'actions' | 'translate' | 'custom' | 'generate' | 'result';

export interface PopupDeps {
  ask: typeof aiAsk;
  listen: (handler: (event: { payload: AiStreamEvent }) => void) => Promise<UnlistenFn>;
  uuid: () => string;
}

export const GENERATE_PROMPT =
  'Generate a note based on this prompt. Start your response with a title on the first line ' +
  '(no # prefix), then a blank line, then the content in markdown. Prompt: ';

export const MAX_AI_IMAGES = 4;

export interface ImageCandidate {
  path: string;
  name: string;
}

/** What the image notice names: the provider, a local server's address, and the model. */
export function destinationText(config: AiRequestConfig | null): string {
  if (!config) return '';
  let out = config.provider ?? '';
  if (config.provider === 'ollama') out += ` (${config.baseUrl ?? 'http://127.0.0.1:11434'})`;
  else if (config.provider === 'openai_compatible') out += ` (${config.baseUrl ?? ''})`;
  return `${out} · ${config.model}`;
}

export class AiPopupController {
  view = $state<PopupView>('actions');
  /** Checked images, by path; sent in candidate order. */
  selectedImages = $state<string[]>([]);
  readonly candidates: ImageCandidate[];
  prompt = $state('');
  result = $state<string | null>(null);
  error = $state<string | null>(null);
  generating = $state(false);
  applying = $state(false);
  private counter = 0;
  private unlisten: UnlistenFn | null = null;

  constructor(
    readonly session: PopupSession,
    private readonly deps: PopupDeps,
  ) {
    this.view = session.scope === 'generate' ? 'generate' : 'actions';
    const paths = session.scope === 'generate' ? [] : (session.images?.paths ?? []);
    this.candidates = paths
      .filter((path, i) => paths.indexOf(path) === i)
      .map((path) => ({
        path,
        name: path.split(/[\\/]/).pop() ?? path,
      }));
  }

  /** Checks or unchecks an image; a fifth is never taken. */
  toggleImage(path: string, checked: boolean): void {
    const has = this.selectedImages.includes(path);
    if (checked && !has && this.selectedImages.length < MAX_AI_IMAGES) {
      this.selectedImages = [...this.selectedImages, path];
    } else if (!checked && has) {
      this.selectedImages = this.selectedImages.filter((p) => p !== path);
    }
  }

  private imageContext(): AiImageContext | null {
    const images = this.session.images;
    if (!images || this.selectedImages.length === 0) return null;
    const paths = this.candidates.map((c) => c.path).filter((p) => this.selectedImages.includes(p));
    return { vaultPath: images.vaultPath, notePath: images.notePath, paths };
  }

  get canApply(): boolean {
    return !!this.result && !this.generating && this.error === null && !this.applying;
  }

  private drop(): void {
    this.unlisten?.();
    this.unlisten = null;
  }

  /** Forgets the running request; its late events change nothing. */
  reset(): void {
    this.counter += 1;
    this.drop();
  }

  async send(action: string, customPrompt: string | null = null): Promise<void> {
    const s = this.session;
    if (s.closed) return;
    if (!s.current()) {
      this.error = s.staleText();
      return;
    }
    let text = s.text;
    if (s.scope === 'generate') {
      if (!this.prompt.trim()) return;
      action = 'custom';
      customPrompt = GENERATE_PROMPT + this.prompt;
      text = '(empty note)';
    } else if (!text.trim()) {
      return;
    }
    this.drop();
    this.view = 'result';
    this.result = '';
    this.generating = true;
    this.error = null;
    const mine = ++this.counter;
    const requestId = this.deps.uuid();
    const live = (): boolean => mine === this.counter && !s.closed;
    const unlisten = await this.deps.listen(({ payload }) => {
      if (payload.request_id !== requestId || !live()) return;
      if (payload.event_type === 'text') {
        if (payload.text) this.result = (this.result ?? '') + payload.text;
      } else if (payload.event_type === 'done') {
        this.generating = false;
        this.drop();
      } else if (payload.event_type === 'error') {
        this.error = payload.error ?? 'Unknown error';
        this.generating = false;
        this.drop();
      }
    });
    if (!live()) {
      unlisten();
      return;
    }
    this.unlisten = unlisten;
    try {
      await this.deps.ask(
        action,
        text,
        customPrompt,
        requestId,
        s.scope === 'generate' ? null : this.imageContext(),
        s.expectedConfig,
      );
    } catch (failure) {
      if (this.unlisten === unlisten) this.drop();
      else unlisten();
      if (live()) {
        this.error = errorText(failure);
        this.generating = false;
      }
    }
  }

  async apply(): Promise<void> {
    if (!this.canApply || this.result === null) return;
    this.applying = true;
    try {
      const problem = await this.session.apply(this.result);
      if (problem !== null) this.error = problem;
      else this.reset();
    } finally {
      this.applying = false;
    }
  }

  discard(): void {
    this.reset();
    this.session.discard();
  }

  close(): void {
    this.reset();
    this.session.close();
  }
}
