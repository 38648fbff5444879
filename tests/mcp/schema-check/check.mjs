// Compiles every tool input schema and the frontmatter schema as JSON Schema draft 2020-12 in
// strict mode, and checks them against sample arguments: the valid ones must pass, the invalid
// ones fail, and each declared default must satisfy its own property.
// Usage: node check.mjs <catalogue dump executable>
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import Ajv2020 from 'ajv/dist/2020.js';

const dump = JSON.parse(execFileSync(process.argv[2], { encoding: 'utf8' }));
const samples = JSON.parse(readFileSync(new URL('./samples.json', import.meta.url), 'utf8'));
const ajv = new Ajv2020({ strict: true, allErrors: true });
let passed = 0;
let failed = 0;
const check = (ok, what) => {
  if (ok) passed += 1;
  else {
    failed += 1;
    console.error(`FAIL ${what}`);
  }
};

for (const tool of dump.tools) {
  const validate = ajv.compile(tool.inputSchema);
  const name = tool.name;
  const valid = samples.valid[name];
  const invalid = samples.invalid[name];
  check(Array.isArray(valid) && Array.isArray(invalid), `${name} has samples`);
  for (const args of valid ?? []) check(validate(args), `${name} accepts ${JSON.stringify(args)}`);
  for (const args of invalid ?? [])
    check(!validate(args), `${name} refuses ${JSON.stringify(args)}`);
  for (const [key, property] of Object.entries(tool.inputSchema.properties)) {
    if (!('default' in property)) continue;
    check(ajv.compile(property)(property.default), `${name}.${key} default fits its schema`);
  }
}
check(dump.tools.length === Object.keys(samples.valid).length, 'every sampled tool is listed');

const schema = dump.frontmatterSchema;
check(schema.$schema === 'https://json-schema.org/draft/2020-12/schema', 'frontmatter $schema');
const frontmatter = ajv.compile(schema);
for (const value of samples.frontmatter.valid)
  check(frontmatter(value), `frontmatter accepts ${JSON.stringify(value)}`);
for (const value of samples.frontmatter.invalid)
  check(!frontmatter(value), `frontmatter refuses ${JSON.stringify(value)}`);

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
