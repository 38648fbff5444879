// Where a full load of the tasks view spends its time, as measures named `tasks:<step>`: the
// bench reads them off the page after each run.
import { loadMarks } from '$lib/loadMarks';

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

export const { startLoadMarks, markStep, timed } = loadMarks<LoadStep>('tasks', LOAD_STEPS);
