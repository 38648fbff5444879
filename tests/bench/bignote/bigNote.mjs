// A generated note of a given size that reads like a long working document: prose with inline
// marks and links, lists and task lists, tables and code in several languages.

const WORDS =
  "the plan keeps every draft short while each review names one owner and a date so nothing waits on a reply that never comes and the notes stay readable for anyone joining late".split(
    " ",
  );

/**
 * @template T
 * @param {T[]} list
 * @param {number} i
 * @returns {T}
 */
const pick = (list, i) => /** @type {T} */ (list[i % list.length]);

/** @param {number} i @param {number} count */
function words(i, count) {
  const out = [];
  for (let k = 0; k < count; k++)
    out.push(WORDS[(i * 7 + k * 3) % WORDS.length]);
  return out.join(" ");
}

/** @param {number} i */
function paragraph(i) {
  return (
    `${words(i, 14)} **${words(i + 1, 3)}** and *${words(i + 2, 2)}*, see the ` +
    `[design notes](https://example.com/docs/${i}#part-${i % 9}) and \`config.value_${i}\`. ` +
    `${words(i + 3, 22)}; the estimate moved from ${i % 40} to ${(i % 40) + 3} days. ` +
    `${words(i + 4, 18)}.\n`
  );
}

const CODE = [
  (/** @type {number} */ i) =>
    `\`\`\`js\nexport function total${i}(items) {\n  let sum = 0;\n  for (const item of items) {\n    if (item.price > ${i % 50}) sum += item.price * item.count;\n  }\n  return { sum, label: 'batch ${i}' };\n}\n\`\`\`\n`,
  (/** @type {number} */ i) =>
    `\`\`\`python\ndef load_${i}(path):\n    with open(path) as handle:\n        rows = [line.split(",") for line in handle]\n    return {row[0]: int(row[1]) for row in rows if len(row) > 1}\n\`\`\`\n`,
  (/** @type {number} */ i) =>
    `\`\`\`bash\nset -e\nfor f in build/*.log; do\n  grep -c "error ${i}" "$f" || true\ndone\n\`\`\`\n`,
  (/** @type {number} */ i) =>
    `\`\`\`json\n{\n  "id": ${i},\n  "name": "service-${i}",\n  "enabled": ${i % 2 === 0},\n  "tags": ["alpha", "beta"]\n}\n\`\`\`\n`,
];

const BLOCKS = [
  (/** @type {number} */ i) => `## ${words(i, 4)} ${i}\n`,
  paragraph,
  (/** @type {number} */ i) => paragraph(i + 11),
  (/** @type {number} */ i) =>
    `- ${words(i, 8)}\n- ${words(i + 1, 6)} with [a link](https://example.org/${i})\n    - ${words(i + 2, 5)}\n    - ${words(i + 3, 7)}\n- ${words(i + 4, 9)}\n`,
  (/** @type {number} */ i) => paragraph(i + 23),
  (/** @type {number} */ i) =>
    `| Item | Owner | Due | State |\n| --- | --- | --- | --- |\n` +
    [0, 1, 2, 3, 4, 5]
      .map(
        (r) =>
          `| ${words(i + r, 2)} | ${WORDS[(i + r) % WORDS.length]} | 2024-0${(r % 9) + 1}-1${r} | ${r % 2 ? "open" : "done"} |`,
      )
      .join("\n") +
    "\n",
  (/** @type {number} */ i) => pick(CODE, i)(i),
  (/** @type {number} */ i) =>
    `- [ ] ${words(i, 6)} !high due:2024-05-0${(i % 9) + 1}\n- [x] ${words(i + 1, 5)}\n- [ ] ${words(i + 2, 7)}\n`,
  (/** @type {number} */ i) => `> ${words(i, 16)}\n> ${words(i + 5, 12)}\n`,
  (/** @type {number} */ i) =>
    `1. ${words(i, 7)}\n2. ${words(i + 1, 8)}\n3. ${words(i + 2, 6)}\n`,
  (/** @type {number} */ i) => paragraph(i + 37),
];

/**
 * A note body of at least `size` characters.
 * @param {number} size
 * @returns {string}
 */
export function bigNote(size) {
  const parts = [];
  let length = 0;
  for (let i = 0; length < size; i++) {
    const block = pick(BLOCKS, i)(i);
    parts.push(block);
    length += block.length + 1;
  }
  return parts.join("\n");
}
