// A generated note body of a given size, mixing the constructs real notes hold.

const BLOCKS = [
  (i: number) => `## Section ${i}\n`,
  (i: number) =>
    `Paragraph ${i} with **bold**, *italic*, a [link](https://example.com/${i}) and \`code\`; it costs $5 and runs snake_case_names.\n`,
  (i: number) => `- item ${i}\n- second item with ==highlight==\n    - nested ${i}\n`,
  (i: number) => `- [ ] task ${i} !high due:2024-05-0${(i % 9) + 1}\n- [x] done ${i}\n`,
  (i: number) => `| a | b |\n| --- | --- |\n| ${i} | cell \\| pipe |\n`,
  (i: number) => `\`\`\`js\nconst value${i} = ${i} * 2;\nconsole.log(value${i});\n\`\`\`\n`,
  (i: number) => `> quoted line ${i}\n> second line\n`,
  (i: number) => `1. first ${i}\n2. second\n`,
];

/** A body of at least `size` characters. */
export function generatedNote(size: number): string {
  const parts: string[] = [];
  let length = 0;
  for (let i = 0; length < size; i++) {
    const block = BLOCKS[i % BLOCKS.length]!(i);
    parts.push(block);
    length += block.length + 1;
  }
  return parts.join('\n');
}
