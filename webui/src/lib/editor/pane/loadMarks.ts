// Where the load of a long note spends its time, as User Timing measures named `editor:<step>`:
// the big-note bench reads them off the page after each run.

/** The steps of one load. */
export const LOAD_STEPS = ['read', 'first-slice', 'slice-build', 'slice-put', 'complete'] as const;

/** One step of a load. */
export type LoadStep = (typeof LOAD_STEPS)[number];

function timing(): Performance | null {
  return typeof performance !== 'undefined' && typeof performance.measure === 'function'
    ? performance
    : null;
}

/** Drops the measures of the previous load, so the bench reads this one's alone. */
export function startLoadMarks(): void {
  const clock = timing();
  if (clock === null) return;
  for (const step of LOAD_STEPS) clock.clearMeasures(`editor:${step}`);
}

/** The clock, or 0 where there is none. */
export function now(): number {
  return timing()?.now() ?? 0;
}

/** Records `step` as having run from `start` (a `now()` reading) until now. */
export function markStep(step: LoadStep, start: number): void {
  const clock = timing();
  if (clock === null) return;
  try {
    clock.measure(`editor:${step}`, { start, end: clock.now() });
  } catch {
    // A clock without the options form of measure only loses the figure.
  }
}
