// A pane-resize drag: horizontal movement summed and passed on at most once per frame.

/** Frame scheduling, replaceable in tests. */
export interface FrameScheduler {
  request(callback: () => void): number;
  cancel(handle: number): void;
}

const browserFrames: FrameScheduler = {
  request: (callback) => requestAnimationFrame(callback),
  cancel: (handle) => cancelAnimationFrame(handle),
};

/** Whether the drag's remaining movement is passed on when it ends. */
export enum DragEnd {
  Deliver,
  Drop,
}

/** Follows one drag from its press to its release. */
export class ResizeDrag {
  private pending = 0;
  private frame: number | null = null;
  private lastX: number;

  /** Starts a drag at the press position. */
  constructor(
    startX: number,
    private readonly onResize: (delta: number) => void,
    private readonly frames: FrameScheduler = browserFrames,
  ) {
    this.lastX = startX;
  }

  /** Adds a pointer move. */
  move(x: number): void {
    this.pending += x - this.lastX;
    this.lastX = x;
    if (this.frame === null) {
      this.frame = this.frames.request(() => {
        this.frame = null;
        this.flush();
      });
    }
  }

  /** Ends the drag; a release delivers the rest, a teardown drops it. */
  end(how: DragEnd): void {
    if (this.frame !== null) {
      this.frames.cancel(this.frame);
      this.frame = null;
    }
    if (how === DragEnd.Deliver) this.flush();
    this.pending = 0;
  }

  private flush(): void {
    if (this.pending === 0) return;
    const delta = this.pending;
    this.pending = 0;
    this.onResize(delta);
  }
}

/** The width change an arrow key asks for, or null for other keys. */
export function keyResizeStep(key: string, shift: boolean): number | null {
  const step = shift ? 32 : 16;
  if (key === 'ArrowLeft') return -step;
  if (key === 'ArrowRight') return step;
  return null;
}
