// One thing made ahead of its first use and handed over only if it was made for the same
// settings: the rich editor takes a few hundred milliseconds to make, and the first note opened
// right after the start waited for that on top of its own load.

/** What is held: anything that can be thrown away. */
export interface Disposable {
  destroy(): void;
}

/** Holds at most one thing made ahead, keyed by what it was made for. */
export class MadeAhead<T extends Disposable> {
  private held: { key: string; item: T } | null = null;

  /** Makes one for `key` unless one is held already for it (one for another key is dropped). */
  make(key: string, build: () => T): void {
    if (this.held?.key === key) return;
    this.dispose();
    this.held = { key, item: build() };
  }

  /** Whether one is held. */
  get holding(): boolean {
    return this.held !== null;
  }

  /** Hands over what was made for `key`, once; one made for another key is dropped instead. */
  take(key: string): T | null {
    const held = this.held;
    this.held = null;
    if (held === null) return null;
    if (held.key === key) return held.item;
    held.item.destroy();
    return null;
  }

  /** Drops what is held. */
  dispose(): void {
    this.held?.item.destroy();
    this.held = null;
  }
}
