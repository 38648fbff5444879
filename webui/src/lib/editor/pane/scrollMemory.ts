// Where each note was scrolled to, in rich and in source mode, for the 200 notes opened last.

/** The two offsets of one note. */
export interface ScrollOffsets {
  rich?: number;
  source?: number;
}

/** Least-recently-used scroll offsets per note path. */
export class ScrollMemory {
  private readonly entries = new Map<string, ScrollOffsets>();

  constructor(private readonly capacity = 200) {}

  get(path: string): ScrollOffsets | undefined {
    const entry = this.entries.get(path);
    if (entry) {
      this.entries.delete(path);
      this.entries.set(path, entry);
    }
    return entry;
  }

  set(path: string, offsets: ScrollOffsets): void {
    this.entries.delete(path);
    this.entries.set(path, { ...offsets });
    while (this.entries.size > this.capacity) {
      const oldest = this.entries.keys().next().value;
      if (oldest === undefined) break;
      this.entries.delete(oldest);
    }
  }

  has(path: string): boolean {
    return this.entries.has(path);
  }
}
