// The page's work on one whole-vault list answer, step by step, at 10,000 and 100,000 notes,
// beside the plain forms the list used before (one date parse or lookup per comparison, one
// label formatted per note), so both figures come from one run:
//   cd webui && npx vitest bench --run src/bench/listData.bench.ts
import { bench, describe } from 'vitest';
import { dateGroupLabel, dateSections } from '$lib/dates';
import type { NoteListItem } from '$lib/records';
import { sortNotes } from '$lib/sortedNotes';
import { rowOffsets } from '$lib/components/notelist/virtualRows';

function fakeList(count: number): NoteListItem[] {
  const list: NoteListItem[] = [];
  const base = Date.UTC(2024, 0, 1);
  for (let i = 0; i < count; i++) {
    const folder = `Folder ${i % 1000}`;
    const stamp = new Date(base + ((i * 7919) % count) * 60_000).toISOString();
    list.push({
      path: `/tmp/v/${folder}/Note ${i}.md`,
      relative_path: `${folder}/Note ${i}.md`,
      preview: `Preview text of note ${i} `.repeat(6),
      meta: {
        id: `id-${i}`,
        title: `Note ${i}`,
        tags: i % 3 ? ['a', 'b'] : [],
        pinned: i % 500 === 0,
        created: stamp,
        modified: stamp,
      },
    });
  }
  return list;
}

const parsed = new WeakMap<NoteListItem, number>();
function plainSort(list: readonly NoteListItem[]): NoteListItem[] {
  const time = (note: NoteListItem) => {
    let value = parsed.get(note);
    if (value === undefined) {
      value = Date.parse(note.meta.modified);
      parsed.set(note, value);
    }
    return value;
  };
  const compare = (a: NoteListItem, b: NoteListItem) => time(b) - time(a);
  const pinned = list.filter((note) => note.meta.pinned).sort(compare);
  const rest = list.filter((note) => !note.meta.pinned).sort(compare);
  return [...pinned, ...rest];
}

function plainSections(sorted: readonly NoteListItem[], now: number) {
  const rows: { key: string }[] = [];
  let previous: string | null = null;
  sorted.forEach((note, index) => {
    const label = note.meta.pinned ? 'Pinned' : dateGroupLabel(note.meta.modified, now, 'en');
    if (label !== previous) {
      rows.push({ key: `section:${rows.length}:${label}` });
      previous = label;
    }
    rows.push({ key: `note:${note.path}`, ...{ note, index } });
  });
  return rows;
}

for (const count of [10_000, 100_000]) {
  describe(`${count} notes`, () => {
    const text = JSON.stringify(fakeList(count));
    bench('JSON.parse of the answer', () => {
      JSON.parse(text);
    });
    bench('before: parse and sort by modified', () => {
      plainSort(JSON.parse(text) as NoteListItem[]);
    });
    bench('after: parse and sort by modified', () => {
      sortNotes(JSON.parse(text) as NoteListItem[], 'modified', 'all', {});
    });
    // What the core answers: newest first, as the default order shows it.
    const answered = JSON.stringify(
      fakeList(count).sort((a, b) => Date.parse(b.meta.modified) - Date.parse(a.meta.modified)),
    );
    bench('parse and sort by modified, in the core order', () => {
      sortNotes(JSON.parse(answered) as NoteListItem[], 'modified', 'all', {});
    });
    const list = JSON.parse(text) as NoteListItem[];
    plainSort(list);
    sortNotes(list, 'modified', 'all', {});
    bench('before: sort again (a merged change)', () => {
      plainSort(list);
    });
    bench('after: sort again (a merged change)', () => {
      sortNotes(list, 'modified', 'all', {});
    });
    const sorted = sortNotes(list, 'modified', 'all', {});
    bench('before: date sections, grouped', () => {
      plainSections(sorted, Date.now());
    });
    bench('after: date sections, grouped', () => {
      dateSections(sorted, 'modified', true, Date.now(), 'en');
    });
    bench('date sections, flat', () => {
      dateSections(sorted, 'modified', false, Date.now(), 'en');
    });
    const rows = dateSections(sorted, 'modified', false, Date.now(), 'en');
    bench('row keys and offsets', () => {
      rowOffsets(
        rows.map((row) => row.key),
        () => 62,
      );
    });
  });
}
