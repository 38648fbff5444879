// The AI tab's values and their saving, kept out of the component so the dialog can hold them
// for its whole life and the rules can be tested without a page.
import type { AppConfig } from '$lib/records';

export type AiProvider = 'ollama' | 'anthropic' | 'openai' | 'openai_compatible';

/** The provider row, in its order; null is "Disabled". */
export const AI_PROVIDERS: readonly { value: AiProvider | null; labelKey: string }[] = [
  { value: null, labelKey: 'ui.disabled' },
  { value: 'ollama', labelKey: 'ui.ollama' },
  { value: 'anthropic', labelKey: 'ui.anthropic' },
  { value: 'openai', labelKey: 'ui.openai' },
  { value: 'openai_compatible', labelKey: 'ui.openai_compatible' },
];

export const DEFAULT_OLLAMA_URL = 'http://127.0.0.1:11434';

export interface AiValues {
  provider: string | null;
  anthropicKey: string;
  openaiKey: string;
  ollamaUrl: string;
  ollamaKey: string;
  compatibleUrl: string;
  compatibleKey: string;
  model: string;
  style: string;
}

export function readAiValues(config: AppConfig | null | undefined): AiValues {
  return {
    provider: config?.ai_provider ?? null,
    anthropicKey: config?.ai_api_key ?? '',
    openaiKey: config?.openai_api_key ?? '',
    ollamaUrl: config?.ollama_base_url ?? DEFAULT_OLLAMA_URL,
    ollamaKey: config?.ollama_api_key ?? '',
    compatibleUrl: config?.openai_compatible_base_url ?? '',
    compatibleKey: config?.openai_compatible_api_key ?? '',
    model: config?.ai_model ?? '',
    style: config?.ai_writing_style ?? '',
  };
}

/** The models last used with each provider, the current one taken from `ai_model`. */
export function readRememberedModels(config: AppConfig | null | undefined): Map<string, string> {
  const models = new Map<string, string>([
    ['anthropic', config?.anthropic_model ?? ''],
    ['openai', config?.openai_model ?? ''],
    ['ollama', config?.ollama_model ?? ''],
    ['openai_compatible', config?.openai_compatible_model ?? ''],
  ]);
  if (config?.ai_provider) models.set(config.ai_provider, config.ai_model ?? '');
  return models;
}

/** The hosted providers' key; Ollama's optional key has its own field. */
export function keyInUse(values: AiValues): string {
  if (values.provider === 'openai') return values.openaiKey;
  if (values.provider === 'ollama') return '';
  if (values.provider === 'openai_compatible') return values.compatibleKey;
  return values.anthropicKey;
}

export function setKeyInUse(values: AiValues, key: string): void {
  if (values.provider === 'openai') values.openaiKey = key;
  else if (values.provider === 'anthropic') values.anthropicKey = key;
}

/** The arguments of `set_ai_settings` for the values at the moment of the call. */
export interface AiSaveArgs {
  provider: string | null;
  apiKey: string | null;
  model: string;
  writingStyle: string | null;
  baseUrl: string | null;
  ollamaApiKey: string | null;
  openaiCompatibleBaseUrl: string | null;
  openaiCompatibleApiKey: string | null;
}

const trimmedOrNull = (text: string): string | null => text.trim() || null;
const orNull = (text: string): string | null => (text === '' ? null : text);

export function saveArgs(values: AiValues): AiSaveArgs {
  return {
    provider: values.provider,
    apiKey: trimmedOrNull(keyInUse(values)),
    model: values.model.trim(),
    writingStyle: orNull(values.style),
    baseUrl: values.provider === 'ollama' ? orNull(values.ollamaUrl) : null,
    ollamaApiKey: trimmedOrNull(values.ollamaKey),
    openaiCompatibleBaseUrl: orNull(values.compatibleUrl),
    openaiCompatibleApiKey: trimmedOrNull(values.compatibleKey),
  };
}

/** `appConfig` after a successful save of `args`. */
export function applySaved(config: AppConfig, args: AiSaveArgs): void {
  const providerModel = args.model === '' ? null : args.model;
  config.ai_provider = args.provider;
  config.ai_model = args.model;
  config.ai_writing_style = args.writingStyle;
  if (args.provider === 'openai') {
    config.openai_api_key = args.apiKey;
    config.openai_model = providerModel;
  } else if (args.provider === 'anthropic') {
    config.ai_api_key = args.apiKey;
    config.anthropic_model = providerModel;
  } else if (args.provider === 'ollama') {
    config.ollama_base_url = args.baseUrl;
    config.ollama_api_key = args.ollamaApiKey;
    config.ollama_model = providerModel;
  } else if (args.provider === 'openai_compatible') {
    config.openai_compatible_base_url = args.openaiCompatibleBaseUrl;
    config.openai_compatible_api_key = args.openaiCompatibleApiKey;
    config.openai_compatible_model = providerModel;
  }
}

/** Why the test button is off, if it is. */
export function testDisabled(values: AiValues, testing: boolean): boolean {
  if (testing || values.model.trim() === '') return true;
  if (values.provider === 'openai_compatible' && values.compatibleUrl === '') return true;
  if (values.provider === 'openai' || values.provider === 'anthropic') {
    return keyInUse(values) === '';
  }
  return false;
}

/**
 * Whether a key would travel in the clear: the server URL is plain http to another computer.
 * The core refuses to send it; the tab says so before the first request.
 */
export function keyWouldTravelInClear(url: string, key: string): boolean {
  if (key.trim() === '') return false;
  let parsed: URL;
  try {
    parsed = new URL(url.trim());
  } catch {
    return false;
  }
  if (parsed.protocol !== 'http:') return false;
  const host = parsed.hostname;
  return !(host === 'localhost' || host === '[::1]' || /^127\./.test(host));
}

/** Runs saves one at a time in the order they were asked for, whatever each one's outcome. */
export class SaveQueue {
  private last: Promise<unknown> = Promise.resolve();

  run<T>(work: () => Promise<T>): Promise<T> {
    const next = this.last.then(work, work);
    this.last = next.catch(() => undefined);
    return next;
  }
}

/** One option of the model picker's select. */
export interface ModelOption {
  value: string;
  label: string;
}

export function modelOptions(
  value: string,
  models: readonly { id: string; name: string }[],
  savedLabel: string,
): ModelOption[] {
  const options: ModelOption[] = [];
  if (value !== '' && !models.some((m) => m.id === value)) {
    options.push({ value, label: `${value} (${savedLabel})` });
  }
  for (const m of models) {
    options.push({ value: m.id, label: m.name === m.id ? m.id : `${m.name} · ${m.id}` });
  }
  return options;
}
