// Translations of document elements built outside component templates (editor node views,
// snapshot previews): each binding is re-applied whenever the interface language changes.
import type { MessageValues } from './translator';

interface Binding {
  key: string;
  values: MessageValues;
}

/** The attribute name under which an element's text content is bound. */
export const TEXT_CONTENT = 'textContent';

/** Keeps the bindings of elements weakly, so reclaimed elements fall away. */
export class BindingRegistry {
  private readonly bindings = new WeakMap<Element, Map<string, Binding>>();
  private readonly elements = new Set<WeakRef<Element>>();
  private readonly known = new WeakSet<Element>();

  /** Creates a registry that reads texts through `lookup`. */
  constructor(private readonly lookup: (key: string, values: MessageValues) => string) {}

  /** Binds an element's text or attribute to a key and sets it now. */
  bind(element: Element, key: string, values: MessageValues, attribute: string): void {
    let map = this.bindings.get(element);
    if (map === undefined) {
      map = new Map();
      this.bindings.set(element, map);
    }
    map.set(attribute, { key, values });
    if (!this.known.has(element)) {
      this.known.add(element);
      this.elements.add(new WeakRef(element));
    }
    BindingRegistry.write(element, attribute, this.lookup(key, values));
  }

  /** Sets every bound text again; drops elements that no longer exist. */
  reapply(): void {
    for (const ref of this.elements) {
      const element = ref.deref();
      if (element === undefined) {
        this.elements.delete(ref);
        continue;
      }
      const map = this.bindings.get(element);
      if (map === undefined) continue;
      for (const [attribute, binding] of map) {
        BindingRegistry.write(element, attribute, this.lookup(binding.key, binding.values));
      }
    }
  }

  /** Number of elements still tracked. */
  get size(): number {
    return this.elements.size;
  }

  /** Writes a text into the element's content or one of its attributes. */
  static write(element: Element, attribute: string, text: string): void {
    if (attribute === TEXT_CONTENT) element.textContent = text;
    else element.setAttribute(attribute, text);
  }
}
