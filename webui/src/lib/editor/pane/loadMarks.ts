// Where the load of a long note spends its time, as measures named `editor:<step>`: the big-note
// bench reads them off the page after each run.
import { loadMarks } from '$lib/loadMarks';

export { now } from '$lib/loadMarks';

/** The steps of one load. */
export const LOAD_STEPS = ['read', 'first-slice', 'slice-build', 'slice-put', 'complete'] as const;

/** One step of a load. */
export type LoadStep = (typeof LOAD_STEPS)[number];

export const { startLoadMarks, markStep } = loadMarks<LoadStep>('editor', LOAD_STEPS);
