// Where the vault menu goes: under its trigger, or above it when there is more room there,
// always inside the visual viewport less an 8 px margin.

/** The menu's box in pixels. */
export interface VaultMenuPlace {
  left: number;
  top: number;
  width: number;
  maxHeight: number;
}

/** The viewport's offset and size. */
export interface Viewport {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** Places the menu for a trigger rectangle and the menu's content height. */
export function placeVaultMenu(
  trigger: { left: number; top: number; bottom: number },
  viewport: Viewport,
  contentHeight: number,
): VaultMenuPlace {
  const marginLeft = viewport.left + 8;
  const marginTop = viewport.top + 8;
  const available = Math.max(0, viewport.width - 16);
  const bottomLimit = marginTop + viewport.height - 16;
  const width = Math.min(360, available);
  const below = bottomLimit - trigger.bottom - 4;
  const above = trigger.top - marginTop - 4;
  const upwards = below < Math.min(240, contentHeight) && above > below;
  const maxHeight = Math.min(480, Math.max(36, upwards ? above : below));
  const top = upwards
    ? Math.max(marginTop, trigger.top - 4 - Math.min(contentHeight + 2, maxHeight))
    : trigger.bottom + 4;
  const left = Math.max(marginLeft, Math.min(trigger.left, marginLeft + available - width));
  return { left, top, width, maxHeight };
}
