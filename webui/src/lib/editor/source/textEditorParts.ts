// The text editor's code as one part, imported on first need (see deferredSource.ts).
import { SourceController, type ChangeListener } from './controller';
import { livePreviewExtension } from './livePreview';

/** The pane's text editor with its live preview. */
export function create(onChange: ChangeListener): SourceController {
  return new SourceController(onChange, livePreviewExtension);
}
