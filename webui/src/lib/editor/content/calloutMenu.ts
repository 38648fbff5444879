// The callout type menu: the known types with their icons, then a field for a custom type.
// Only one menu is open at a time; it closes on a press outside, on Escape and on any scroll.
import { get } from 'svelte/store';
import { uiLabel, translateNow } from '$lib/i18n';
import { CALLOUT_MENU, calloutGroup, calloutIcon, normalizeCustomType } from './callouts';

const GAP = 4;
const MARGIN = 8;

let current: TypeMenu | null = null;

/** Closes the open type menu, if any. */
export function closeTypeMenu(): void {
  current?.close();
}

class TypeMenu {
  readonly element: HTMLElement;
  private readonly onPress = (event: MouseEvent) => {
    if (!this.element.contains(event.target as Node)) this.close();
  };
  private readonly onKey = (event: KeyboardEvent) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      this.close();
    }
  };
  private readonly onScroll = (event: Event) => {
    if (!this.element.contains(event.target as Node)) this.close();
  };

  constructor(
    private readonly anchor: HTMLElement,
    private readonly choose: (type: string) => void,
    private readonly onClose: () => void,
  ) {
    this.element = document.createElement('div');
    this.element.className = 'callout-type-menu';
    this.element.setAttribute('role', 'menu');
    this.fillTypes();
    document.body.append(this.element);
    this.place();
    document.addEventListener('mousedown', this.onPress, true);
    document.addEventListener('keydown', this.onKey, true);
    window.addEventListener('scroll', this.onScroll, true);
    this.element.querySelector('button')?.focus();
  }

  private fillTypes(): void {
    const label = get(uiLabel);
    for (const entry of CALLOUT_MENU) {
      const item = document.createElement('button');
      item.type = 'button';
      item.className = 'callout-type-item';
      item.setAttribute('role', 'menuitem');
      item.dataset.type = entry.type;
      const icon = document.createElement('span');
      icon.className = 'callout-type-icon';
      icon.dataset.calloutGroup = calloutGroup(entry.type);
      icon.innerHTML = calloutIcon(calloutGroup(entry.type), 16);
      const text = document.createElement('span');
      text.textContent = label(entry.label);
      item.append(icon, text);
      item.addEventListener('click', () => this.pick(entry.type));
      this.element.append(item);
    }
    const custom = document.createElement('button');
    custom.type = 'button';
    custom.className = 'callout-type-item callout-type-custom';
    custom.setAttribute('role', 'menuitem');
    custom.textContent = translateNow('ui.custom_type');
    custom.addEventListener('click', () => this.showField());
    this.element.append(custom);
  }

  private showField(): void {
    this.element.replaceChildren();
    const field = document.createElement('input');
    field.type = 'text';
    field.className = 'callout-type-field';
    field.placeholder = translateNow('ui.type_name_then_enter');
    field.setAttribute('aria-label', translateNow('ui.type_name_then_enter'));
    field.spellcheck = false;
    field.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter') return;
      event.preventDefault();
      const type = normalizeCustomType(field.value);
      if (type) this.pick(type);
    });
    this.element.append(field);
    this.place();
    field.focus();
  }

  private pick(type: string): void {
    this.close();
    this.choose(type);
  }

  private place(): void {
    const box = this.anchor.getBoundingClientRect();
    const width = this.element.offsetWidth;
    const height = this.element.offsetHeight;
    const left = Math.min(Math.max(MARGIN, box.left), window.innerWidth - width - MARGIN);
    const top = Math.min(box.bottom + GAP, window.innerHeight - height - MARGIN);
    this.element.style.left = `${Math.max(MARGIN, left)}px`;
    this.element.style.top = `${Math.max(MARGIN, top)}px`;
  }

  close(): void {
    if (current !== this) return;
    current = null;
    document.removeEventListener('mousedown', this.onPress, true);
    document.removeEventListener('keydown', this.onKey, true);
    window.removeEventListener('scroll', this.onScroll, true);
    this.element.remove();
    this.onClose();
  }
}

/** Opens the type menu under `anchor`, closing any other. */
export function openTypeMenu(
  anchor: HTMLElement,
  choose: (type: string) => void,
  onClose: () => void = () => undefined,
): void {
  current?.close();
  current = null;
  const menu = new TypeMenu(anchor, choose, onClose);
  current = menu;
}
