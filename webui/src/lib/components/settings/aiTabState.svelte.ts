// The AI values the Settings dialog holds from its creation, and the one save operation every
// field, the provider row, the picker, the test and closing the dialog use.
import { get } from 'svelte/store';
import { setAiSettings } from '$lib/commands';
import { errorText } from '$lib/shell';
import { appConfig, patchAppConfig } from '$lib/stores';
import {
  applySaved,
  readAiValues,
  readRememberedModels,
  SaveQueue,
  saveArgs,
  type AiValues,
} from './aiSettingsModel';

/** The tab's status line. */
export interface AiStatus {
  type: 'success' | 'error' | 'info';
  text: string;
}

export class AiTabState {
  values = $state<AiValues>(readAiValues(null));
  status = $state<AiStatus | null>(null);
  testing = $state(false);
  private remembered: Map<string, string>;
  private queue = new SaveQueue();

  constructor() {
    const config = get(appConfig);
    this.values = readAiValues(config);
    this.remembered = readRememberedModels(config);
  }

  /** Saves the values as they are now; a failure shows in the status line and is passed on. */
  save(): Promise<void> {
    const args = saveArgs($state.snapshot(this.values));
    return this.queue.run(async () => {
      try {
        await setAiSettings(
          args.provider,
          args.apiKey,
          args.model,
          args.writingStyle,
          args.baseUrl,
          args.ollamaApiKey,
          args.openaiCompatibleBaseUrl,
          args.openaiCompatibleApiKey,
        );
      } catch (error) {
        this.status = { type: 'error', text: errorText(error) };
        throw error;
      }
      if (args.provider) this.remembered.set(args.provider, args.model);
      patchAppConfig((config) => applySaved(config, args));
    });
  }

  /** Saves and swallows the failure, which the status line already shows. */
  saveQuietly(): void {
    this.save().catch(() => undefined);
  }

  changeProvider(next: string | null): void {
    const old = this.values.provider;
    if (next === old) return;
    if (old) this.remembered.set(old, this.values.model);
    this.values.provider = next;
    this.values.model = next ? (this.remembered.get(next) ?? '') : '';
    this.status = null;
    this.saveQuietly();
  }

  /** The picker's choice: kept when saved, the previous model put back when not. */
  async chooseModel(model: string): Promise<void> {
    const previous = this.values.model;
    const provider = this.values.provider;
    this.values.model = model;
    try {
      await this.save();
    } catch (error) {
      if (this.values.provider === provider && this.values.model === model) {
        this.values.model = previous;
      }
      throw error;
    }
  }
}
