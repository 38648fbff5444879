// Wiki-link completion over 100,000 note titles, and Replace All of 5,000 matches in a note of
// about 1 MB in both editors, through the code the pane runs.
import { afterAll, bench, describe } from 'vitest';
import { Editor } from '@tiptap/core';
import type { EditorState } from '@tiptap/pm/state';
import { schemaExtensions } from '../model/extensions';
import { loadDocument } from '../model/loadDocument';
import { SourceController } from '../source/controller';
import type { WikiTitle } from '../markdown/inlineRules';
import { NoteSearch } from './noteSearch';
import { wikiEntries } from './wikiComplete';

const WORDS = ['project', 'meeting', 'alpha', 'notes', 'plan', 'draft', 'journal', 'review'];
const titles: WikiTitle[] = Array.from({ length: 100_000 }, (_, i) => {
  const title = `${WORDS[i % 8]} ${WORDS[(i * 7 + 3) % 8]}-${i}`;
  return { path: `folder ${i % 50}/${title}.md`, title };
});

describe('wiki-link completion over 100,000 titles', () => {
  for (const query of ['p', 'alp', 'review plan-4', 'nothing like it']) {
    bench(`query ${JSON.stringify(query)}`, () => {
      wikiEntries(titles, query);
    });
  }
});

// 5,000 paragraphs of about 200 characters, each holding the word once.
const FILLER = 'Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor ';
const body = Array.from(
  { length: 5_000 },
  (_, i) => `Paragraph ${i}: ${FILLER}target ${FILLER.slice(0, 100)}.`,
).join('\n\n');

const richElement = document.createElement('div');
document.body.appendChild(richElement);
const rich = new Editor({ element: richElement, extensions: schemaExtensions(true) });
const { doc } = loadDocument(rich.schema, body);
rich.view.dispatch(rich.state.tr.replaceWith(0, rich.state.doc.content.size, doc.content));
const richStart: EditorState = rich.state;

const source = new SourceController(() => undefined);
source.load(body);
const sourceElement = document.createElement('div');
document.body.appendChild(sourceElement);
const detach = source.attach(sourceElement);

let sourceMode = false;
const search = new NoteSearch({
  rich: () => rich,
  source,
  sourceMode: () => sourceMode,
  canReplace: () => true,
});
search.open = true;

function replaceAll(): number {
  search.query = 'target';
  search.reset();
  return search.replaceAll('result');
}

afterAll(() => {
  search.close();
  rich.destroy();
  detach();
});

describe(`Replace All, 5,000 matches in ${(body.length / 1e6).toFixed(2)} MB`, () => {
  // Each run starts from the untouched note; putting it back is part of the figure (a state
  // swap for the rich editor, a fresh 1 MB text state for the text editor).
  bench(
    'rich editor',
    () => {
      sourceMode = false;
      rich.view.updateState(richStart);
      if (replaceAll() !== 5_000) throw new Error('not every match was replaced');
    },
    { iterations: 3, time: 1 },
  );
  bench(
    'text editor',
    () => {
      sourceMode = true;
      source.load(body);
      if (replaceAll() !== 5_000) throw new Error('not every match was replaced');
    },
    { iterations: 3, time: 1 },
  );
});
