#!/usr/bin/env node
// Collects every interface catalogue key named in a folder of Markdown documents,
// together with the English text quoted beside it, so the English catalogue can be
// rebuilt (and checked) whenever the documents change.
//
// Usage: node tools/collect-catalogue-keys.mjs <folder> [--missing]
// Prints one JSON object, key -> English text (null when no text is quoted), sorted
// by key. With --missing it prints only the keys that have no quoted text.
// A summary goes to standard error.

import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';

// Catalogue namespaces; anything else in backticks is code, not a catalogue key.
const NAMESPACES = [
  'ui',
  'mcp',
  'error',
  'dailyTemplate',
  'ai',
  'snapshot',
  'editorMode',
  'vaultSwitcher',
  'sync',
  'tasks',
  'language',
  'count',
  'source',
  'native',
  'confirm',
  'startup',
  'livePreview',
  'editor',
];

const KEY_PATTERN = new RegExp(
  '`((?:' + NAMESPACES.join('|') + ')\\.[A-Za-z0-9_.]*[A-Za-z0-9_])`',
  'g',
);

/** Removes top-level brace groups (placeholders and whole plural constructs). */
export function stripPlaceholders(text) {
  let out = '';
  let depth = 0;
  for (const ch of text) {
    if (ch === '{') depth += 1;
    else if (ch === '}') depth = Math.max(0, depth - 1);
    else if (depth === 0) out += ch;
  }
  return out;
}

/** The text as the user sees it: an ICU-escaped apostrophe pair read as one. */
export function shownText(text) {
  return text.replace(/''/g, "'");
}

export function slugOf(text) {
  return stripPlaceholders(shownText(text))
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '_')
    .replace(/^_+|_+$/g, '');
}

export function textHash(text) {
  return createHash('sha1').update(shownText(text)).digest('hex').slice(0, 6);
}

/** Whether `name` (a `ui` key without its namespace) is a name the text can give. */
export function nameFitsText(name, text) {
  const slug = slugOf(text);
  if (slug.length === 0) return false;
  if (slug.length > 72) {
    // The cut may land just after a separator, which is then dropped like a trailing one.
    const cut = slug.slice(0, 62);
    return (
      name === `${cut}_${textHash(text)}` || name === `${cut.replace(/_+$/, '')}_${textHash(text)}`
    );
  }
  return name === slug || name === `${slug}_${textHash(text)}`;
}

function hasHashSuffix(name) {
  return /_[0-9a-f]{6}$/.test(name);
}

function markdownFiles(folder) {
  const found = [];
  for (const entry of readdirSync(folder).sort()) {
    const full = join(folder, entry);
    const info = statSync(full);
    if (info.isDirectory()) found.push(...markdownFiles(full));
    else if (entry.endsWith('.md')) found.push(full);
  }
  return found;
}

// Quoted strings of one line: ASCII double quotes without inner quotes, single-quoted
// table cells (used for texts that hold double quotes), and whole table cells.
function quotedStrings(line) {
  const strings = [];
  for (const m of line.matchAll(/"([^"\n]+)"/g)) strings.push({ text: m[1], at: m.index });
  for (const m of line.matchAll(/\|\s*'([^|]*)'\s*(?=\|)/g))
    strings.push({ text: m[1], at: m.index });
  for (const m of line.matchAll(/\|\s*"([^|]*)"\s*(?=\|)/g))
    strings.push({ text: m[1], at: m.index });
  for (const m of line.matchAll(/\("(.+?)"\)/g)) strings.push({ text: m[1], at: m.index });
  return strings;
}

// The text right after a key, in the forms the documents use:
// | `key` | "text" |, `key` ("text"), `key` "text", `key`: "text".
function adjacentText(line, end) {
  const rest = line.slice(end);
  const forms = [
    /^\s*\|\s*"(.*)"\s*\|/,
    /^\s*\|\s*'(.*)'\s*\|/,
    /^\s*\("(.+?)"[);]/,
    /^\s*,?\s*"([^"]+)"/,
    /^\s*:\s*"([^"]+)"/,
  ];
  for (const form of forms) {
    const m = rest.match(form);
    if (m) return m[1];
  }
  return null;
}

function collect(folder) {
  const keys = new Set();
  const tabled = new Map(); // key -> texts in the cell after it in a table row
  const adjacent = new Map(); // key -> texts quoted right after it
  const nearby = new Map(); // key -> texts quoted on the same line
  const loose = new Map(); // text -> number of times it is quoted anywhere

  const push = (map, key, text) => {
    if (!map.has(key)) map.set(key, []);
    map.get(key).push(text);
  };

  for (const file of markdownFiles(folder)) {
    for (const line of readFileSync(file, 'utf8').split('\n')) {
      const strings = quotedStrings(line);
      for (const s of strings) loose.set(s.text, (loose.get(s.text) ?? 0) + 1);
      for (const m of line.matchAll(KEY_PATTERN)) {
        const key = m[1];
        keys.add(key);
        const end = m.index + m[0].length;
        const cell = line.slice(end).match(/^\s*\|\s*(?:"(.*)"|'(.*)')\s*\|/);
        if (cell) push(tabled, key, cell[1] ?? cell[2]);
        const text = adjacentText(line, end);
        if (text !== null) push(adjacent, key, text);
        const ordered = strings
          .map((s) => ({ ...s, distance: Math.abs(s.at - m.index) }))
          .sort((a, b) => a.distance - b.distance);
        for (const s of ordered) push(nearby, key, s.text);
      }
    }
  }

  // A token that only prefixes other keys (`ai.models` for `ai.models.*`) is no key.
  const all = [...keys];
  for (const key of all) {
    if (all.some((other) => other.startsWith(`${key}.`))) keys.delete(key);
  }

  // Texts whose hash names a key belong to that key and to no unsuffixed sibling.
  const uiNames = new Set([...keys].filter((k) => k.startsWith('ui.')).map((k) => k.slice(3)));
  const hashOwner = new Map();
  for (const text of loose.keys()) {
    const cut = slugOf(text).slice(0, 62);
    for (const name of [
      `${slugOf(text)}_${textHash(text)}`,
      `${cut}_${textHash(text)}`,
      `${cut.replace(/_+$/, '')}_${textHash(text)}`,
    ]) {
      if (uiNames.has(name)) hashOwner.set(text, name);
    }
  }

  const result = {};
  const unchecked = [];
  for (const key of [...keys].sort()) {
    result[key] = null;
    const isUi = key.startsWith('ui.');
    const name = key.slice(key.indexOf('.') + 1);
    const fits = (text) => {
      if (!isUi) return true;
      if (!nameFitsText(name, text)) return false;
      const owner = hashOwner.get(text);
      return owner === undefined || owner === name;
    };
    const first = (list) => (list ?? []).find(fits) ?? null;

    // A table row pairs a key with its text outright, also for a hand-named key.
    let text = tabled.get(key)?.[0] ?? null;
    if (text !== null && isUi && !nameFitsText(name, text)) unchecked.push(key);
    text ??= first(adjacent.get(key)) ?? first(nearby.get(key));
    if (text === null && isUi) {
      // Identifiers ("tokyo-night", "all") are quoted far more often than labels: prefer a
      // text with a capital letter, then the most quoted one.
      const display = (t) => (/[A-Z]/.test(t) ? 1 : 0);
      const candidates = [...loose.entries()]
        .filter(([t]) => fits(t))
        .sort((a, b) => display(b[0]) - display(a[0]) || b[1] - a[1]);
      if (candidates.length) text = candidates[0][0];
    }
    // A hand-named key has no slug to check against: only the text right after it counts.
    if (text === null && adjacent.get(key)?.length) {
      text = adjacent.get(key)[0];
      unchecked.push(key);
    }
    result[key] = text;
  }
  return { result, unchecked };
}

function main() {
  const args = process.argv.slice(2);
  const folder = args.find((a) => !a.startsWith('--'));
  if (!folder) {
    process.stderr.write(
      'usage: collect-catalogue-keys.mjs <folder of Markdown documents> [--missing]\n',
    );
    process.exit(2);
  }
  const { result, unchecked } = collect(folder);
  const entries = Object.entries(result);
  const missing = entries.filter(([, text]) => text === null).map(([key]) => key);
  if (args.includes('--missing')) {
    process.stdout.write(`${missing.join('\n')}\n`);
  } else {
    process.stdout.write(`${JSON.stringify(result, null, 2)}\n`);
  }
  if (unchecked.length) {
    process.stderr.write(
      `texts whose key name does not follow from them: ${unchecked.join(', ')}\n`,
    );
  }
  process.stderr.write(
    `${entries.length} keys, ${entries.length - missing.length} with quoted text, ${missing.length} without\n`,
  );
}

if (import.meta.url === `file://${process.argv[1]}`) main();
