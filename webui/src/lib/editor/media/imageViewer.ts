// Opening the image viewer over the window; only the Android build offers it.
import { mount, unmount } from 'svelte';
import { android } from '$lib/platform';
import ImageViewer from './ImageViewer.svelte';

/** Whether the image toolbar offers "View and zoom image". */
export const imageViewerAvailable = (platform: { android: boolean } = { android }) =>
  platform.android;

/** Shows one image full-window until the viewer is closed. */
export function openImageViewer(src: string, alt = ''): () => void {
  const host = document.createElement('div');
  document.body.appendChild(host);
  let open = true;
  const close = () => {
    if (!open) return;
    open = false;
    void unmount(component);
    host.remove();
  };
  const component = mount(ImageViewer, { target: host, props: { src, alt, onclose: close } });
  return close;
}
