// Where a full load of the tasks view spends its time, as User Timing measures named
// `tasks:<step>`: the bench reads them off the page after each run.

/** The steps of one full load, in order. */
export const LOAD_STEPS = [
  'screen',
  'answer',
  'rows',
  'sort',
  'view-rows',
  'keys',
  'window',
  'first-frame',
] as const;

/** One step of a full load. */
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
  for (const step of LOAD_STEPS) clock.clearMeasures(`tasks:${step}`);
}

/** Records `step` as having run from `start` (a `performance.now()` reading) until now. */
export function markStep(step: LoadStep, start: number): void {
  const clock = timing();
  if (clock === null) return;
  try {
    clock.measure(`tasks:${step}`, { start, end: clock.now() });
  } catch {
    // A clock without the options form of measure only loses the figure.
  }
}

/** Runs `work` and records it as `step`. */
export function timed<T>(step: LoadStep, work: () => T): T {
  const start = timing()?.now() ?? 0;
  const out = work();
  markStep(step, start);
  return out;
}
