// Navigation tokens: every navigation in a window takes one, and a newer navigation or an
// agent edit in preparation voids the older ones, whose late results are then dropped.

let newest = 0;
let holds = 0;

/** A new token; every earlier token of the window stops being current. */
export function nextNavigationToken(): number {
  newest += 1;
  return newest;
}

/** Whether the token is the newest one and no hold is active. */
export function isNavigationTokenCurrent(token: number): boolean {
  return token === newest && holds === 0;
}

/** Voids the token when it is the newest, so no step holding it goes on. */
export function retireNavigationToken(token: number): void {
  if (token === newest) newest += 1;
}

/** Holds navigation while an agent edit is applied; the release works once only. */
export function holdNavigation(): () => void {
  holds += 1;
  let released = false;
  return () => {
    if (released) return;
    released = true;
    holds -= 1;
  };
}
