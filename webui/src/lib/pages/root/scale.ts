// The interface scale a window starts with.
import { DEFAULT_SCALE } from '$lib/interfaceScale';
import type { AppConfig } from '$lib/records';

/** The saved scale, or the platform's default when none is saved. */
export function interfaceScaleFor(config: AppConfig): number {
  const value = config.ui_scale;
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : DEFAULT_SCALE;
}
