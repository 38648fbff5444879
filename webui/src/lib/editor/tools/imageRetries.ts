// Web images load through the image proxy, which fails now and then on a slow or busy site: a
// failed proxied image is reloaded after 1, 3 and 9 seconds before its failure is left standing.
import { isProxyUrl } from '../media/assetUrls';

const MAX_IMAGE_RETRIES = 3;

/** Retry counts per address; started over at every note load. */
export class ImageRetries {
  private counts = new Map<string, number>();
  private timers = new Set<ReturnType<typeof setTimeout>>();

  /** Handles a load failure of `img`; true when a retry was scheduled. */
  failed(img: HTMLImageElement): boolean {
    const src = img.getAttribute('src') ?? '';
    if (!isProxyUrl(src)) return false;
    const count = this.counts.get(src) ?? 0;
    if (count >= MAX_IMAGE_RETRIES) return false;
    this.counts.set(src, count + 1);
    const timer = setTimeout(
      () => {
        this.timers.delete(timer);
        // Setting the attribute again, even to the same address, starts a new load.
        if (img.isConnected && img.getAttribute('src') === src) img.setAttribute('src', src);
      },
      1000 * 3 ** count,
    );
    this.timers.add(timer);
    return true;
  }

  /** Forgets every count and pending retry. */
  reset(): void {
    for (const timer of this.timers) clearTimeout(timer);
    this.timers.clear();
    this.counts.clear();
  }
}
