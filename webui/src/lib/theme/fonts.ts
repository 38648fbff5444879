// The editor type settings: font families, sizes, line heights and content widths, each
// written as a property on the document element.

/** One font choice of the Settings dialog. */
export interface FontChoice {
  value: string;
  label: string;
  stack: string;
}

/** The font choices with the stacks they write. */
export const FONT_CHOICES: readonly FontChoice[] = [
  {
    value: 'system',
    label: 'System',
    stack: 'system-ui, -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, sans-serif',
  },
  {
    value: 'inter',
    label: 'Inter',
    stack: '"Inter", -apple-system, BlinkMacSystemFont, sans-serif',
  },
  { value: 'georgia', label: 'Georgia', stack: 'Georgia, "Times New Roman", serif' },
  { value: 'merriweather', label: 'Merriweather', stack: '"Merriweather", Georgia, serif' },
  { value: 'lora', label: 'Lora', stack: '"Lora", Georgia, serif' },
  { value: 'opensans', label: 'Open Sans', stack: '"Open Sans", -apple-system, sans-serif' },
  { value: 'literata', label: 'Literata', stack: '"Literata", Georgia, serif' },
  {
    value: 'mono',
    label: 'Mono',
    stack: '"JetBrains Mono", "Fira Code", "Cascadia Code", monospace',
  },
  { value: 'ubuntu', label: 'Ubuntu', stack: '"Ubuntu", -apple-system, sans-serif' },
  { value: 'ubuntu-mono', label: 'Ubuntu Mono', stack: '"Ubuntu Mono", monospace' },
];

/** Font sizes of the Settings dialog (label, pixels). */
export const FONT_SIZE_CHOICES = [
  { label: 'Small', value: 13 },
  { label: 'Default', value: 14 },
  { label: 'Medium', value: 15 },
  { label: 'Large', value: 16 },
  { label: 'Extra Large', value: 18 },
] as const;

/** Line heights of the Settings dialog. */
export const LINE_HEIGHT_CHOICES = [
  { label: 'Single', value: 1 },
  { label: 'Tight', value: 1.4 },
  { label: 'Default', value: 1.6 },
  { label: 'Relaxed', value: 1.8 },
  { label: 'Loose', value: 2 },
] as const;

/** Content widths of the Settings dialog; null is "Full". */
export const CONTENT_WIDTH_CHOICES = [
  { label: 'Narrow', value: 600 },
  { label: 'Medium', value: 760 },
  { label: 'Wide', value: 960 },
  { label: 'Full', value: null },
] as const;

/** Range of font sizes reached with the keyboard or the wheel. */
export const FONT_SIZE_MIN = 10;
/** Upper end of that range. */
export const FONT_SIZE_MAX = 32;

/** Whether the stack is written at start-up, which leaves out the leading system-ui. */
export enum FontStackUse {
  Settings,
  StartUp,
}

/** The stack a font setting writes; an unknown value gives the system stack. */
export function fontStackFor(
  value: string | null | undefined,
  use = FontStackUse.Settings,
): string {
  const choice = FONT_CHOICES.find((c) => c.value === value) ?? FONT_CHOICES[0]!;
  if (use === FontStackUse.StartUp && choice.value === 'system') {
    return choice.stack.replace(/^system-ui, /, '');
  }
  return choice.stack;
}

const root = () => document.documentElement;

/** Writes the font family's stack. */
export function applyFontFamily(
  value: string | null | undefined,
  use = FontStackUse.Settings,
): void {
  root().style.setProperty('--editor-font-family', fontStackFor(value, use));
}

/** Writes the editor font size in pixels. */
export function applyFontSize(size: number): void {
  if (!Number.isFinite(size)) return;
  root().style.setProperty('--editor-font-size', `${size}px`);
}

/** Writes the editor line height. */
export function applyLineHeight(height: number): void {
  if (!Number.isFinite(height)) return;
  root().style.setProperty('--editor-line-height', String(height));
}

/** Writes the editor content width; null removes the limit. */
export function applyContentWidth(width: number | null): void {
  const value = width === null || !Number.isFinite(width) ? 'none' : `${width}px`;
  root().style.setProperty('--editor-content-width', value);
}
