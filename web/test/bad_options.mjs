// The page's words for the options that stop a run or are read other than a user may
// mean: the same table as the command line's and Python's check
// (tests/messages/bad_options.json), through the page's WebAssembly module under Node.
//
//   node web/test/bad_options.mjs web/dist
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const dist = path.resolve(process.argv[2] || path.join(here, '..', 'dist'));
const cases = JSON.parse(readFileSync(path.join(here, '..', '..', 'tests', 'messages', 'bad_options.json'), 'utf8'));
const require = createRequire(import.meta.url);
const createTesmar = require(path.join(dist, 'tesmar.js'));
const lib = await createTesmar({ locateFile: (name) => path.join(dist, name) });

let failed = 0;
let checked = 0;
for (const c of cases.cases) {
  if (!('page' in c)) continue;
  checked++;
  const out = lib.estimate({ ...c.options }, 12, 12, 1);
  let said;
  if (c.note) said = out.notes ? [...out.notes] : [];
  else said = out.error ? [out.error.message] : [];
  const ok = said.includes(c.page) && (c.note || out.error.kind === c.kind);
  if (!ok) {
    failed++;
    console.log(`FAIL ${JSON.stringify(c.options)}\n  expected: ${c.page}\n  got:      ${JSON.stringify(said)}`);
  }
}
console.log(`bad options: ${checked - failed} of ${checked} cases say it in the page's words`);

// The page's option controls and the library's table of options: every control of the
// options card (its name labelled <code>-name</code>, its id the option's name) is an option
// of the table that the page takes, with a label, and a menu among them offers the
// option's default. The page sets the labels and first values from the table
// (app.js, applyOptionTable).
const html = readFileSync(path.join(here, '..', 'src', 'index.html'), 'utf8');
const table = new Map(lib.options().map((o) => [o.name, o]));
for (const [, name] of html.matchAll(/class="name"[^>]*>[^<]*<code>-(\w+)<\/code>/g)) {
  const o = table.get(name);
  const menu = html.match(new RegExp(`<select id="${name}">([\\s\\S]*?)</select>`));
  if (!o || !o.label || !html.includes(`id="${name}"`)) {
    failed++;
    console.log(`FAIL the control of -${name} has no option with a label in the table: ${JSON.stringify(o)}`);
  } else if (menu && o.default && !menu[1].includes(`value="${o.default}"`)) {
    failed++;
    console.log(`FAIL the menu of -${name} does not offer its default, ${o.default}`);
  }
}
process.exit(failed ? 1 : 0);
