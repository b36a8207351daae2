// Runs one fit through the page's WebAssembly module under Node.js, as the page's
// worker does (one thread, the report and the chart made), and prints the run's cost
// (the library's SearchSize::cost summed over the samples), the time of the library's
// run and the rate they give: the figures behind the page's time estimate, without a
// browser. Node.js and Chromium run the module with the same engine (V8).
//
//   node --no-experimental-fetch bench/page-module-run.mjs [--dist web/dist] REFERENCE SAMPLES [NAME=VALUE ...]
//
// NAME=VALUE are the page's options by the command line's names (choosebest=3,
// step=0.01, delim=comma, ...); the delimiters and header lines are detected as the
// page detects them when not given.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
let dist = path.join(here, '..', 'web', 'dist');
if (args[0] === '--dist') {
  dist = path.resolve(args[1]);
  args.splice(0, 2);
}
if (args.length < 2) {
  console.error('usage: page-module-run.mjs [--dist web/dist] REFERENCE SAMPLES [NAME=VALUE ...]');
  process.exit(2);
}
const require = createRequire(import.meta.url);
const createTesmar = require(path.join(dist, 'tesmar.js'));
const lib = await createTesmar({ locateFile: (name) => path.join(dist, name) });

const reference = readFileSync(args[0]);
const samples = readFileSync(args[1]);
const refGuess = lib.detect(reference), sampleGuess = lib.detect(samples);
const options = {
  refdelim: refGuess.delim || 'tab', delim: sampleGuess.delim || refGuess.delim || 'tab',
  refheader: refGuess.header ? 'yes' : 'no', header: sampleGuess.header ? 'yes' : 'no', components: 'all',
  refname: path.basename(args[0]), samplename: path.basename(args[1]),
};
for (const a of args.slice(2)) {
  const at = a.indexOf('=');
  options[a.slice(0, at)] = a.slice(at + 1);
}
const checked = lib.check(reference, samples, options);
if (checked.error) {
  console.error(checked.error.message);
  process.exit(1);
}
const started = performance.now();
const out = lib.run(reference, samples, options, null);
const seconds = (performance.now() - started) / 1000;
if (out.error) {
  console.error(out.error.message);
  process.exit(1);
}
console.log(`${out.samples} samples, ${checked.populations} populations, ${checked.components} components: ` +
            `cost ${checked.cost.toExponential(3)} units, run ${seconds.toFixed(3)} s, ` +
            `${(checked.cost / seconds).toExponential(3)} units per second`);
