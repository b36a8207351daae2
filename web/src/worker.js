// The page's work off its own thread, with the WebAssembly library. The page starts
// two of these workers: one reads the tables (files straight from the file, however
// large) and inspects them (layout, counts, the notes a run would give); the other
// runs fits, one at a time. The page cancels a run by terminating its worker and
// starting a new one. Nothing here knows a rule of the tables: the library does.
'use strict';
importScripts('tesmar.js');

const ready = createTesmar();
ready.then(() => postMessage({ type: 'ready' }),
           (e) => postMessage({ type: 'failed', message: String(e && e.message || e) }));

// Lines of a table shown in the page's box instead of the whole table.
const PREVIEW_LINES = 100;
const PREVIEW_BYTES = 64 * 1024;

const encoder = new TextEncoder();

// A table as the library reads it: UTF-8 bytes. A file keeps its own bytes when they
// are UTF-8 (line ends and all, as the command line reads them); UTF-16 text (by the
// library's rule) is converted, and other bytes are read as Windows-1252 text.
async function readTable(source) {
  if (source.text !== undefined) return { bytes: encoder.encode(source.text), note: '' };
  const bytes = new Uint8Array(await fileBytes(source));
  const lib = await ready;
  const utf16 = lib.utf16(bytes.subarray(0, 512));
  if (utf16) {
    return { bytes: encoder.encode(new TextDecoder(utf16).decode(bytes)),
             note: 'The file is UTF-16 text; it was converted to UTF-8.' };
  }
  try {
    new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    return { bytes, note: '' };
  } catch (e) {
    return { bytes: encoder.encode(new TextDecoder('windows-1252').decode(bytes)),
             note: 'The file is not UTF-8; it was read as Western European (Windows-1252) text.' };
  }
}

// A chosen file's bytes. A file changed (or moved) on disk after it was chosen can no
// longer be read through the choice; the browser's words for that speak of
// permissions, so the error says what happened and what to do instead.
async function fileBytes(source) {
  try {
    return await source.blob.arrayBuffer();
  } catch (e) {
    const name = source.name ? `\u2018${source.name}\u2019 ` : '';
    const error = new Error(`the file ${name}changed on disk after it was chosen (or was moved or deleted); ` +
                            'open it again');
    error.unreadable = true;
    throw error;
  }
}

// The first lines of a table, for the page's box, and whether they are all of it.
function preview(bytes) {
  const head = new TextDecoder('utf-8').decode(bytes.subarray(0, PREVIEW_BYTES));
  let end = -1, lines = 0;
  while (lines < PREVIEW_LINES) {
    const next = head.indexOf('\n', end + 1);
    if (next < 0) break;
    end = next;
    lines++;
  }
  if (bytes.length <= PREVIEW_BYTES && (lines < PREVIEW_LINES || end === head.length - 1)) {
    return { text: head, whole: true };
  }
  return { text: end >= 0 ? head.slice(0, end + 1) : head, whole: false };
}

// ---- inspecting ----------------------------------------------------------------------

const tables = { reference: null, samples: null };

async function inspect(msg) {
  const lib = await ready;
  if (msg.type === 'load') {
    const { bytes, note } = await readTable(msg.source);
    tables[msg.which] = bytes;
    const p = preview(bytes);
    return { guess: lib.detect(bytes), preview: p.text, whole: p.whole, size: bytes.length, note };
  }
  if (msg.type === 'measure') {
    return lib.measure(tables[msg.which] || '', msg.delim, msg.header);
  }
  if (msg.type === 'text') {
    return { text: new TextDecoder('utf-8').decode(tables[msg.which] || new Uint8Array()) };
  }
  if (msg.type === 'check') {
    return lib.check(tables.reference || '', tables.samples || '', msg.options);
  }
  throw new Error(`unknown request ${msg.type}`);
}

// ---- running -------------------------------------------------------------------------

async function run(msg) {
  const lib = await ready;
  const started = performance.now();
  let out;
  let total = 0;
  try {
    const [reference, samples] = await Promise.all([readTable(msg.reference), readTable(msg.samples)]);
    total = samples.bytes.length;
    let lastPost = 0;
    const progress = (fitted, bytes) => {
      const now = performance.now();
      if (now - lastPost < 50 && bytes < total) return;
      lastPost = now;
      postMessage({ type: 'progress', samples: fitted, bytes, total });
    };
    const fitStarted = performance.now();
    out = lib.run(reference.bytes, samples.bytes, msg.options, progress);
    out.fitMs = performance.now() - fitStarted;
  } catch (e) {
    // The library reports its errors in `out`; this is a file that cannot be read, or
    // the engine itself failing (out of memory in the browser, ...).
    const message = e && e.unreadable ? `The table could not be read: ${e.message}.`
      : `The fitting engine stopped: ${e && e.message || e}`;
    out = { error: { kind: e && e.unreadable ? 'input' : 'internal', message },
            result: '', resultTable: '', report: '', best: '', chart: '', notes: { reference: [], samples: [] }, samples: 0,
            fits: [], styles: {} };
  }
  return {
    ms: performance.now() - started,
    fitMs: out.fitMs || 0,
    error: out.error,
    result: out.result,
    resultTable: out.resultTable || '',
    report: out.report,
    best: out.best,
    chart: out.chart,
    notes: out.notes,
    samples: out.samples,
    fits: out.fits,
    styles: Object.entries(out.styles || {}),
    resultName: out.resultName || '',
    bestName: out.bestName || '',
    summaryNotes: out.summaryNotes || [],
    average: out.average || null,
    bestPairs: out.bestPairs || 3,
  };
}

// Requests are answered in the order they came, each after the one before has ended,
// so that an inspection sees the tables loaded before it.
let queue = Promise.resolve();
onmessage = (event) => {
  const msg = event.data;
  queue = queue.then(async () => {
    if (msg.type === 'run') {
      postMessage({ type: 'done', id: msg.id, ...(await run(msg)) });
      return;
    }
    try {
      postMessage({ type: 'inspected', id: msg.id, request: msg.type, which: msg.which, out: await inspect(msg) });
    } catch (e) {
      postMessage({ type: 'inspected', id: msg.id, request: msg.type, which: msg.which,
                    out: { error: { kind: 'input', message: `The table could not be read: ${e && e.message || e}` } } });
    }
  });
};
