// What a colour choice in the notebook icon picker stores: the colour goes with the built-in
// icon already chosen, an imported image keeps its own colours, and choosing no colour for no
// icon drops the entry so the notebook falls back to the default look.
import {
  colorInputValue,
  decodeNotebookIcon,
  encodeIconValue,
  isImageIconValue,
} from '../tags/appearance';

/** The value to store after picking `color`; undefined when nothing is stored (an image). */
export function iconValueForColor(
  entry: string | undefined,
  color: string | null,
): string | null | undefined {
  if (isImageIconValue(entry)) return undefined;
  const id = decodeNotebookIcon(entry)?.icon ?? null;
  return id !== null || color !== null ? encodeIconValue(id, color) : null;
}

/** The colour input's value: the chosen colour when it is a full hex colour, else the default. */
export function customColorInput(color: string | null): string {
  return color !== null && color.length === 7 ? color : colorInputValue(null);
}
