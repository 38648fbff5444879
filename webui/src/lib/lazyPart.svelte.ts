// A part of the window that the first screen does not draw, kept out of the start-up's code: its
// module is fetched and evaluated on the first `load()`, and `component` is set once it is there.

/** A lazily imported component; `component` is null until its module has been evaluated. */
export class LazyPart<T> {
  component = $state.raw<T | null>(null);
  #loading: Promise<T> | null = null;
  readonly #importer: () => Promise<{ default: T }>;

  constructor(importer: () => Promise<{ default: T }>) {
    this.#importer = importer;
  }

  /** Imports the part once; a failed import is tried again on the next call. */
  load(): Promise<T> {
    this.#loading ??= this.#importer().then(
      (module) => (this.component = module.default),
      (error: unknown) => {
        this.#loading = null;
        throw error;
      },
    );
    return this.#loading;
  }
}
