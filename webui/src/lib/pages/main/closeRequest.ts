// The main window's answer to a close request: save what must be saved, then let the core
// close or hide the window; a failed save, a page being replaced or a refusal keeps it open.
import { errorText } from '$lib/shell';

/** What the close handler needs from the page. */
export interface CloseHost {
  isCurrent(): boolean;
  /** Saves the open note; false when the editor could not. */
  flush(): Promise<boolean>;
  /** Saves the interface state at once. */
  saveState(): Promise<void>;
  complete(): Promise<unknown>;
  cancel(): Promise<unknown>;
}

/** Runs the close protocol once; the caller has already prevented the immediate close. */
export async function answerCloseRequest(host: CloseHost): Promise<void> {
  try {
    // A page that is being replaced never completes a close: its successor decides.
    if (!host.isCurrent() || !(await host.flush()) || !host.isCurrent()) {
      await host.cancel();
      return;
    }
    await host.saveState();
    if (!host.isCurrent()) {
      await host.cancel();
      return;
    }
    await host.complete();
  } catch (error) {
    console.error('Failed to close window:', errorText(error));
    await host.cancel().catch(() => {});
  }
}
