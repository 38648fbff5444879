// A heavy library the rich editor draws with (maths, code colours), kept out of the editor's own
// code: a plain note opens without fetching or evaluating it. It is imported on the first `load()`
// (a note that needs it, or the idle prefetch), and whoever drew without it is told once it is in.

/** A lazily imported library; `current` is null until it has been evaluated. */
export class LazyLibrary<T> {
  #current: T | null = null;
  #loading: Promise<T> | null = null;
  #loader: () => Promise<T>;
  readonly #arrivals = new Set<(library: T) => void>();

  constructor(loader: () => Promise<T>) {
    this.#loader = loader;
  }

  /** The library, once it has arrived. */
  get current(): T | null {
    return this.#current;
  }

  /** Imports the library once; a failed import is tried again on the next call. */
  load(): Promise<T> {
    this.#loading ??= this.#loader().then(
      (library) => {
        this.#current = library;
        for (const arrived of [...this.#arrivals]) arrived(library);
        return library;
      },
      (error: unknown) => {
        this.#loading = null;
        throw error;
      },
    );
    return this.#loading;
  }

  /** Calls `arrived` each time the library arrives from now on (once, unless it is replaced). */
  onArrival(arrived: (library: T) => void): () => void {
    this.#arrivals.add(arrived);
    return () => this.#arrivals.delete(arrived);
  }

  /** Replaces the importer and forgets what was loaded (tests). */
  setLoader(loader: () => Promise<T>): void {
    this.#loader = loader;
    this.#loading = null;
    this.#current = null;
  }
}
