// Runs one fit at a time with the WebAssembly library, off the page's thread. The page
// cancels a run by terminating this worker and starting a new one.
'use strict';
importScripts('tesmar.js');

const ready = createTesmar();
ready.then(() => postMessage({ type: 'ready' }),
           (e) => postMessage({ type: 'failed', message: String(e && e.message || e) }));

const encoder = new TextEncoder();

onmessage = async (event) => {
  const { reference, samples, options } = event.data;
  const lib = await ready;
  const total = encoder.encode(samples).length;
  let lastPost = 0;
  const progress = (fitted, bytes) => {
    const now = performance.now();
    if (now - lastPost < 50 && bytes < total) return;
    lastPost = now;
    postMessage({ type: 'progress', samples: fitted, bytes, total });
  };
  const started = performance.now();
  let out;
  try {
    out = lib.run(reference, samples, options, progress);
  } catch (e) {
    // The library reports its errors in `out`; this is the engine itself failing
    // (out of memory in the browser, ...).
    out = { error: { kind: 'internal', message: `The fitting engine stopped: ${e && e.message || e}` },
            result: '', report: '', chart: '', notes: [], samples: 0, kernel: '' };
  }
  const ms = performance.now() - started;
  postMessage({
    type: 'done',
    ms,
    error: out.error,
    result: out.result,
    report: out.report,
    chart: out.chart,
    notes: out.notes,
    samples: out.samples,
    kernel: out.kernel,
    worseThanSingle: out.worseThanSingle || 0,
  });
};
