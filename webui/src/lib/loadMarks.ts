// Where a load spends its time, as User Timing measures named `<prefix>:<step>`: the benches read
// them off the page after each run.

function timing(): Performance | null {
  return typeof performance !== 'undefined' && typeof performance.measure === 'function'
    ? performance
    : null;
}

/** The clock, or 0 where there is none. */
export function now(): number {
  return timing()?.now() ?? 0;
}

export interface LoadMarks<Step extends string> {
  /** Drops the measures of the previous load, so the bench reads this one's alone. */
  startLoadMarks: () => void;
  /** Records `step` as having run from `start` (a `now()` reading) until now. */
  markStep: (step: Step, start: number) => void;
  /** Runs `work` and records it as `step`. */
  timed: <T>(step: Step, work: () => T) => T;
}

/** The measures of one kind of load, named `<prefix>:<step>` for each of `steps`. */
export function loadMarks<Step extends string>(
  prefix: string,
  steps: readonly Step[],
): LoadMarks<Step> {
  const markStep = (step: Step, start: number): void => {
    const clock = timing();
    if (clock === null) return;
    try {
      clock.measure(`${prefix}:${step}`, { start, end: clock.now() });
    } catch {
      // A clock without the options form of measure only loses the figure.
    }
  };
  return {
    startLoadMarks: () => {
      const clock = timing();
      if (clock === null) return;
      for (const step of steps) clock.clearMeasures(`${prefix}:${step}`);
    },
    markStep,
    timed: <T>(step: Step, work: () => T): T => {
      const start = now();
      const out = work();
      markStep(step, start);
      return out;
    },
  };
}

/** Records a point of the start-up or of an opening as a User Timing mark, for the benches. */
export function markPoint(name: string): void {
  try {
    timing()?.mark(name);
  } catch {
    // A clock without marks only loses the figure.
  }
}
