// The page: takes the two tables, shows what was detected in them, runs the fit in a
// Web Worker and shows the results. Everything stays in this tab.
'use strict';

(function () {
  const $ = (id) => document.getElementById(id);

  // Score evaluations of one component per second on one thread, the starting point of
  // the time estimate (the benchmark workloads ran at 1.6e9 to 1.8e9 in Chromium;
  // searches that share less work between triples are slower). Every run refines it.
  const DEFAULT_RATE = 1e9;
  const HOURS_LIMIT_S = 3600;

  const DELIMS = { tab: '\t', comma: ',', semicolon: ';', space: ' ', colon: ':' };
  const DELIM_WORDS = {
    tab: 'tab-separated', comma: 'comma-separated', semicolon: 'semicolon-separated',
    space: 'space-separated', colon: 'colon-separated',
  };
  const KIND_LABELS = { best: 'lowest', fit: 'answer' };
  const PALETTE = ['#4e79a7', '#f28e2b', '#e15759', '#76b7b2', '#59a14f', '#edc948', '#b07aa1', '#ff9da7',
                   '#9c755f', '#bab0ac', '#1f77b4', '#ff7f0e', '#2ca02c', '#d62728', '#9467bd', '#8c564b'];

  const state = {
    lib: null,
    texts: { reference: '', samples: '' },
    fileNames: { reference: '', samples: '' },
    guesses: { reference: null, samples: null },
    worker: null,
    running: false,
    started: 0,
    timer: 0,
    rate: DEFAULT_RATE,
    pendingWork: 0,
    outputs: null,
  };

  // ---- small helpers ----------------------------------------------------------

  function el(tag, attrs, ...children) {
    const e = document.createElement(tag);
    if (attrs) for (const [k, v] of Object.entries(attrs)) {
      if (k === 'class') e.className = v; else if (k === 'text') e.textContent = v; else e.setAttribute(k, v);
    }
    for (const c of children) if (c != null) e.append(c);
    return e;
  }

  function debounce(fn, ms) {
    let t = 0;
    return () => { clearTimeout(t); t = setTimeout(fn, ms); };
  }

  function formatSeconds(s) {
    if (s < 1) return 'under a second';
    if (s < 90) return `about ${Math.round(s)} s`;
    if (s < 5400) return `about ${Math.round(s / 60)} minutes`;
    return `about ${(s / 3600).toFixed(s < 36000 ? 1 : 0)} hours`;
  }

  function percent(share) {
    return (share * 100).toFixed(1) + '%';
  }

  function hashColour(name) {
    let h = 2166136261;
    for (let i = 0; i < name.length; i++) h = Math.imul(h ^ name.charCodeAt(i), 16777619);
    return PALETTE[(h >>> 0) % PALETTE.length];
  }

  // ---- what the tables hold -----------------------------------------------------

  // Lines that hold something besides blanks and delimiters.
  function dataLines(text) {
    const lines = text.replace(/^\uFEFF/, '').split('\n');
    return lines.map((l) => (l.endsWith('\r') ? l.slice(0, -1) : l)).filter((l) => /[^ \t,;:]/.test(l));
  }

  // Data lines and value fields per line (the commonest count) for a chosen layout.
  function measure(text, delimName, header) {
    let lines = dataLines(text);
    if (header && lines.length) lines = lines.slice(1);
    const d = DELIMS[delimName] || '\t';
    const counts = new Map();
    const limit = Math.min(lines.length, 2000);
    for (let i = 0; i < limit; i++) {
      const fields = lines[i].split(d);
      while (fields.length > 1 && fields[fields.length - 1] === '') fields.pop();
      counts.set(fields.length - 1, (counts.get(fields.length - 1) || 0) + 1);
    }
    let cols = 0, seen = -1, same = 0;
    for (const [c, n] of counts) if (n > seen || (n === seen && c > cols)) { cols = c; seen = n; }
    same = seen;
    return { rows: lines.length, cols, consistent: same === limit };
  }

  function layout(which) {
    const isRef = which === 'reference';
    const guess = state.guesses[which] || { delim: '', header: false };
    const delimSel = $(isRef ? 'refdelim' : 'delim').value;
    const headerSel = $(isRef ? 'refheader' : 'header').value;
    let delim = delimSel === 'auto' ? guess.delim : delimSel;
    // Nothing detected (one column, an empty box): samples follow the reference.
    if (!delim) delim = isRef ? 'tab' : layout('reference').delim;
    const header = headerSel === 'auto' ? !!guess.header : headerSel === 'yes';
    return { delim, header, detectedDelim: delimSel === 'auto', detectedHeader: headerSel === 'auto',
             ...measure(state.texts[which], delim, header) };
  }

  // The options as the library takes them: the texts of the command line's values.
  function runOptions() {
    const ref = layout('reference');
    const smp = layout('samples');
    return {
      refdelim: ref.delim,
      delim: smp.delim,
      refheader: ref.header ? 'yes' : 'no',
      header: smp.header ? 'yes' : 'no',
      refpops: $('refpops').value.trim() || String(ref.rows),
      components: $('components').value.trim() || String(ref.cols),
      step: $('step').value.trim(),
      choosebest: $('choosebest').value.trim(),
      a1: $('a1').value.trim(),
      a2: $('a2').value.trim(),
      a3: $('a3').value.trim(),
      top: $('top').value.trim(),
      refgroup: $('refgroup').value,
      refname: state.fileNames.reference,
      samplename: state.fileNames.samples,
    };
  }

  function showDetected(which) {
    const text = state.texts[which];
    const box = $(which + '-detected');
    box.replaceChildren();
    if (!text.trim()) return;
    const l = layout(which);
    const isRef = which === 'reference';
    const parts = [
      DELIM_WORDS[l.delim] + (l.detectedDelim ? ' (detected)' : ''),
      (l.header ? 'a header line' : 'no header line') + (l.detectedHeader ? ' (detected)' : ''),
      `${l.rows} ${isRef ? (l.rows === 1 ? 'population' : 'populations') : (l.rows === 1 ? 'sample' : 'samples')}`,
      `${l.cols} ${l.cols === 1 ? 'value' : 'values'} each`,
    ];
    box.append(el('span', { class: 'ok', text: '\u2714 ' }), parts.join(' \u00b7 '));
    const warnings = [];
    if (l.cols === 0) warnings.push('no line holds this delimiter: choose the delimiter by hand');
    else if (!l.consistent) warnings.push('the lines hold different numbers of values');
    if (!isRef && state.texts.reference.trim()) {
      const comps = Number($('components').value.trim() || layout('reference').cols);
      if (l.cols > 0 && l.cols < comps) warnings.push(`the samples have ${l.cols} values and the reference ${comps}: the missing ones count as 0`);
    }
    for (const w of warnings) box.append(el('br'), el('span', { class: 'warn', text: '\u26a0 ' + w }));
  }

  function showPlaceholders() {
    const ref = layout('reference');
    const has = state.texts.reference.trim() !== '';
    $('refpops').placeholder = has ? `${ref.rows} (from the data)` : 'from the data';
    $('components').placeholder = has ? `${ref.cols} (from the data)` : 'from the data';
  }

  function setNotes(which, notes) {
    const list = $(which + '-notes');
    list.replaceChildren(...notes.map((n) => el('li', { text: n })));
  }

  // Reads both tables as a run would (nothing is fitted) for the notes they give.
  function check() {
    if (!state.lib || state.running) return;
    if (!state.texts.reference.trim() || !state.texts.samples.trim()) {
      setNotes('reference', []);
      setNotes('samples', []);
      return;
    }
    const out = state.lib.check(state.texts.reference, state.texts.samples, runOptions());
    const notes = [...(out.reference || []), ...(out.samples || [])];
    if (out.error) notes.push(out.error.message);
    routeNotes(notes);
  }

  function estimateRun() {
    if (!state.lib) return null;
    const smp = layout('samples');
    const ref = layout('reference');
    const options = runOptions();
    const out = state.lib.estimate(options, Number(options.refpops) || ref.rows, Number(options.components) || ref.cols,
                                   Math.max(smp.rows, 0));
    if (out.error) return { error: out.error };
    return { work: out.work, seconds: out.work / state.rate, triples: out.triples, points: out.points, samples: smp.rows };
  }

  function showEstimate() {
    const box = $('estimate');
    if (!state.texts.reference.trim() || !state.texts.samples.trim()) {
      box.textContent = '';
      return;
    }
    const e = estimateRun();
    if (!e || e.error) {
      box.textContent = '';
      return;
    }
    box.textContent = `${e.samples} samples \u00d7 ${Math.round(e.triples).toLocaleString('en')} triples \u00d7 ` +
      `${Math.round(e.points).toLocaleString('en')} grid points: estimated time ${formatSeconds(e.seconds)}.`;
  }

  // Guesses the layout of both tables again (their texts may have changed).
  function detectNow() {
    for (const which of ['reference', 'samples']) {
      const text = state.texts[which];
      if (state.guesses[which] && state.guesses[which].text === text) continue;
      state.guesses[which] = state.lib ? { ...state.lib.detect(text), text } : null;
    }
  }

  const refresh = debounce(() => {
    detectNow();
    for (const which of ['reference', 'samples']) showDetected(which);
    showPlaceholders();
    showEstimate();
    checkSoon();
    updateRunButton();
  }, 120);
  const checkSoon = debounce(check, 250);

  function updateRunButton() {
    $('run').disabled = state.running || !state.lib;
  }

  // ---- input: typing, pasting, files ----------------------------------------------

  // UTF-16 text after its byte-order mark: most code units of a table have a zero high
  // byte and few a zero low byte. A file that only starts with the bytes of the mark
  // ("ÿþ" in Latin-1) has no such pattern. The same rule as the command line's.
  function looksLikeUtf16(bytes, littleEndian) {
    let units = 0, zeroHigh = 0, zeroLow = 0;
    for (let i = 2; i + 1 < Math.min(bytes.length, 512); i += 2) {
      const high = littleEndian ? bytes[i + 1] : bytes[i], low = littleEndian ? bytes[i] : bytes[i + 1];
      units++;
      if (high === 0) zeroHigh++;
      if (low === 0) zeroLow++;
    }
    return units > 0 && 2 * zeroHigh >= units && zeroHigh > zeroLow;
  }

  function decodeFile(buffer) {
    const bytes = new Uint8Array(buffer);
    const le = bytes.length >= 2 && bytes[0] === 0xff && bytes[1] === 0xfe;
    const be = bytes.length >= 2 && bytes[0] === 0xfe && bytes[1] === 0xff;
    if ((le || be) && looksLikeUtf16(bytes, le)) {
      return { text: new TextDecoder(bytes[0] === 0xff ? 'utf-16le' : 'utf-16be').decode(bytes),
               note: 'The file is UTF-16 text; it was converted to UTF-8.' };
    }
    try {
      return { text: new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes), note: '' };
    } catch (e) {
      return { text: new TextDecoder('windows-1252').decode(bytes),
               note: 'The file is not UTF-8; it was read as Western European (Windows-1252) text.' };
    }
  }

  function loadFile(which, file) {
    if (!file) return;
    file.arrayBuffer().then((buffer) => {
      const { text, note } = decodeFile(buffer);
      state.texts[which] = text;
      state.fileNames[which] = file.name;
      $(which).value = text;
      refresh();
      if (note) setTimeout(() => { const l = $(which + '-notes'); l.prepend(el('li', { text: note })); }, 500);
    });
  }

  for (const which of ['reference', 'samples']) {
    const area = $(which);
    area.addEventListener('input', () => {
      state.texts[which] = area.value;
      if (!area.value) state.fileNames[which] = '';
      refresh();
    });
    area.addEventListener('dragover', (e) => { e.preventDefault(); area.classList.add('dragging'); });
    area.addEventListener('dragleave', () => area.classList.remove('dragging'));
    area.addEventListener('drop', (e) => {
      e.preventDefault();
      area.classList.remove('dragging');
      if (e.dataTransfer.files.length) loadFile(which, e.dataTransfer.files[0]);
    });
    $(which + '-open').addEventListener('change', (e) => {
      loadFile(which, e.target.files[0]);
      e.target.value = '';
    });
  }
  for (const id of ['refdelim', 'refheader', 'delim', 'header', 'refpops', 'components', 'step', 'choosebest',
                    'a1', 'a2', 'a3', 'top', 'refgroup']) {
    $(id).addEventListener('input', refresh);
    $(id).addEventListener('change', refresh);
  }

  // ---- running --------------------------------------------------------------------

  function setStatus(stateName, text) {
    const s = $('status');
    s.dataset.state = stateName;
    s.textContent = text;
  }

  function showErrors(messages) {
    $('errors').replaceChildren(...messages.map((m) => el('p', { text: m })));
  }

  function setProgress(fraction) {
    $('progress-bar').style.width = `${Math.max(0, Math.min(1, fraction)) * 100}%`;
  }

  function newWorker() {
    const w = new Worker('worker.js');
    w.onmessage = (e) => onWorkerMessage(w, e.data);
    w.onerror = (e) => {
      if (w !== state.worker) return;
      finishRun();
      showErrors([`The fitting engine failed: ${e.message || 'unknown error'}`]);
      setStatus('error', 'Failed');
      state.worker = newWorker();
    };
    return w;
  }

  function onWorkerMessage(worker, msg) {
    if (worker !== state.worker) return;
    if (msg.type === 'failed') {
      showErrors([`The fitting engine could not start: ${msg.message}`]);
      setStatus('error', 'Failed');
    } else if (msg.type === 'progress') {
      setProgress(msg.total > 0 ? msg.bytes / msg.total : 0);
      const total = layout('samples').rows;
      $('status').textContent = `Fitting\u2026 ${msg.samples} of ${total} samples`;
    } else if (msg.type === 'done') {
      const seconds = msg.ms / 1000;
      finishRun();
      if (msg.ms > 1000 && state.pendingWork > 0) state.rate = state.pendingWork / seconds;
      if (msg.error) {
        if (msg.error.kind === 'internal') {
          // The engine itself failed: start a fresh one for the next run.
          state.worker.terminate();
          state.worker = newWorker();
        }
        showErrors([msg.error.message]);
        setStatus('error', 'Stopped: see the message below');
        setProgress(0);
      } else {
        setProgress(1);
        $('status').dataset.ms = String(msg.ms);
        showOutputs(msg, seconds);
        setStatus('done', `Done: ${msg.samples} ${msg.samples === 1 ? 'sample' : 'samples'} fitted in ${seconds.toFixed(seconds < 10 ? 2 : 1)} s`);
      }
      routeNotes(msg.notes || []);
    }
  }

  // A note of the library for a person: without its "note: " prefix.
  function noteText(n) {
    const t = n.replace(/^note: /, '');
    return t.charAt(0).toUpperCase() + t.slice(1);
  }

  // Notes go beside the table they concern.
  function routeNotes(notes) {
    const refName = state.fileNames.reference || 'reference';
    const refLabel = state.fileNames.reference ? `reference file '${refName}'` : 'the pasted reference';
    const ref = [], smp = [];
    for (const n of notes) (n.includes(refLabel) || n.includes(`${refName} line`) ? ref : smp).push(noteText(n));
    setNotes('reference', ref);
    setNotes('samples', smp);
  }

  function finishRun() {
    state.running = false;
    clearInterval(state.timer);
    $('cancel').disabled = true;
    updateRunButton();
  }

  function startRun(confirmed) {
    showErrors([]);
    $('confirm').hidden = true;
    if (state.running) return;
    if (!state.lib) {
      showErrors(['The page is still loading its fitting engine; try again in a moment.']);
      setStatus('error', 'Not ready');
      return;
    }
    const problems = [];
    if (!state.texts.reference.trim()) problems.push('Paste or open a reference table first.');
    if (!state.texts.samples.trim()) problems.push('Paste or open the samples first.');
    if (problems.length) {
      showErrors(problems);
      setStatus('error', 'Nothing to fit');
      return;
    }
    detectNow();
    const est = estimateRun();
    if (est && est.error) {
      showErrors([est.error.message]);
      setStatus('error', 'Check the options');
      return;
    }
    if (est && est.seconds > HOURS_LIMIT_S && !confirmed) {
      $('confirm-text').textContent =
        `This run would take ${formatSeconds(est.seconds)} in this browser ` +
        `(${Math.round(est.triples).toLocaleString('en')} triples \u00d7 ${Math.round(est.points).toLocaleString('en')} grid points ` +
        `for each of ${est.samples} samples). A larger step, a narrower search or fewer samples make it faster. ` +
        'The tab must stay open for the whole run.';
      $('confirm').hidden = false;
      $('cancel').disabled = false;
      setStatus('confirm', 'Waiting for your confirmation');
      return;
    }
    state.pendingWork = est ? est.work : 0;
    state.running = true;
    updateRunButton();
    $('cancel').disabled = false;
    setProgress(0);
    state.started = performance.now();
    setStatus('running', 'Fitting\u2026');
    const tick = () => {
      const el = (performance.now() - state.started) / 1000;
      const s = $('status');
      if (s.dataset.state === 'running') s.title = `${el.toFixed(0)} s so far`;
    };
    state.timer = setInterval(tick, 1000);
    state.worker.postMessage({ reference: state.texts.reference, samples: state.texts.samples, options: runOptions() });
  }

  function cancelRun() {
    $('confirm').hidden = true;
    if (state.running) {
      state.worker.terminate();
      state.worker = newWorker();
      finishRun();
      setProgress(0);
      setStatus('cancelled', 'Cancelled');
    } else if ($('status').dataset.state === 'confirm') {
      $('cancel').disabled = true;
      setStatus('cancelled', 'Not run');
    }
  }

  $('run').addEventListener('click', () => startRun(false));
  $('confirm-run').addEventListener('click', () => startRun(true));
  $('cancel').addEventListener('click', cancelRun);

  // ---- results --------------------------------------------------------------------

  // A report cell as the report writes it, back to its text.
  function cellText(c) {
    if (c.length >= 2 && c[0] === '"' && c[c.length - 1] === '"') c = c.slice(1, -1).replace(/""/g, '"');
    if (/^'[=+\-@]/.test(c)) c = c.slice(1);
    return c;
  }

  // The report's rows, grouped by sample: singles, mixtures, other kinds, the fit.
  function parseReport(text) {
    const groups = [];
    let g = null;
    const lines = text.split('\n');
    for (let i = 1; i < lines.length; i++) {
      if (!lines[i]) continue;
      const c = lines[i].split('\t');
      if (c.length < 10) continue;
      const row = {
        sample: cellText(c[0]), kind: c[1], rank: Number(c[2]),
        pops: [c[3], c[5], c[7]].map(cellText), shares: [c[4], c[6], c[8]], score: c[9],
      };
      const fresh = !g || row.sample !== g.sample ||
        (row.kind === 'single' && row.rank === 1) ||
        (row.kind === 'fit' && g.fit) ||
        (row.kind === 'mix' && row.rank === 1 && g.mixes.length > 0);
      if (fresh) {
        g = { sample: row.sample, singles: [], mixes: [], other: [], fit: null };
        groups.push(g);
      }
      if (row.kind === 'single') g.singles.push(row);
      else if (row.kind === 'mix') g.mixes.push(row);
      else if (row.kind === 'fit') g.fit = row;
      else g.other.push(row);
    }
    return groups;
  }

  // Population colours as the chart draws them, so that the table matches it.
  function chartColours(svg, names) {
    const colours = new Map();
    if (!svg) return colours;
    for (const rect of svg.querySelectorAll('rect[fill]')) {
      const holder = rect.parentElement;
      const title = rect.querySelector('title') || (holder && holder.querySelector(':scope > title'));
      if (!title) continue;
      const t = title.textContent.trim();
      if (names.has(t) && !colours.has(t)) colours.set(t, rect.getAttribute('fill'));
    }
    return colours;
  }

  function entriesOf(row) {
    const entries = [];
    for (let i = 0; i < 3; i++) {
      if (row.pops[i] === '' || row.shares[i] === '') continue;
      entries.push({ name: row.pops[i], share: Number(row.shares[i]) });
    }
    return entries;
  }

  function showOutputs(msg, seconds) {
    state.outputs = { result: msg.result, report: msg.report, chart: msg.chart };
    $('result-file').textContent = msg.result;
    $('report-file').textContent = msg.report;

    const chartBox = $('chart');
    chartBox.replaceChildren();
    let svg = null;
    if (msg.chart) {
      const doc = new DOMParser().parseFromString(msg.chart, 'image/svg+xml');
      if (doc.documentElement && doc.documentElement.nodeName === 'svg') {
        svg = document.importNode(doc.documentElement, true);
        chartBox.append(svg);
      }
    }

    const groups = parseReport(msg.report);
    const names = new Set();
    for (const g of groups) if (g.fit) for (const e of entriesOf(g.fit)) names.add(e.name);
    const colours = chartColours(svg, names);
    const colourOf = (n) => colours.get(n) || hashColour(n);

    const body = $('fits').tBodies[0];
    body.replaceChildren();
    const frag = document.createDocumentFragment();
    groups.forEach((g, i) => {
      if (!g.fit) return;
      const entries = entriesOf(g.fit).sort((a, b) => b.share - a.share);
      const list = el('div', { class: 'entries' });
      for (const e of entries) {
        const bar = el('span');
        bar.style.width = `${Math.max(0, Math.min(100, e.share * 100))}%`;
        bar.style.background = colourOf(e.name);
        const sw = el('span', { class: 'swatch' });
        sw.style.background = colourOf(e.name);
        list.append(el('div', { class: 'entry' }, sw, el('span', { class: 'pop', text: e.name }),
                       el('span', { class: 'pct', text: percent(e.share) }), el('span', { class: 'bar' }, bar)));
      }
      const scoreCell = el('td', { class: 'score', text: g.fit.score });
      const single = g.singles[0];
      if (single && Number(single.score) < Number(g.fit.score)) {
        scoreCell.append(el('div', { class: 'closer', text: `${single.pops[0]} alone: ${single.score}`,
                                     title: 'This single population is closer to the sample than the answer; ' +
                                            'the alternatives show the closest mixtures.' }));
      }
      const tr = el('tr', { class: 'fit', title: 'Click for the alternatives' },
        el('td', { class: 'idx', text: String(i + 1) }), el('td', { class: 'sample', text: g.sample }),
        el('td', null, list), scoreCell);
      tr.dataset.sample = g.sample.toLowerCase();
      tr.addEventListener('click', () => toggleDetail(tr, g, colourOf));
      frag.append(tr);
    });
    body.append(frag);

    $('filter').value = '';
    $('filter').hidden = groups.length < 12;
    const fitted = groups.filter((g) => g.fit).length;
    $('summary').textContent = `${fitted} ${fitted === 1 ? 'sample' : 'samples'} fitted in ${seconds.toFixed(2)} s.`;
    if (msg.worseThanSingle > 0) {
      $('summary').append(el('span', { class: 'closer-note', text:
        ` For ${msg.worseThanSingle} of them the answer scores worse than the closest single population: ` +
        'the answer follows the band of good mixtures, not the lowest score. Click a sample to see its ' +
        'lowest-scoring mixture.' }));
    }
    $('output').hidden = false;
  }

  function toggleDetail(tr, g, colourOf) {
    const next = tr.nextElementSibling;
    if (next && next.classList.contains('detail')) {
      next.remove();
      tr.classList.remove('open');
      return;
    }
    tr.classList.add('open');
    const cols = el('div', { class: 'cols' });
    if (g.singles.length) {
      const t = el('table', { class: 'alt' }, el('tr', null, el('th', { text: 'Rank' }), el('th', { text: 'Single population' }), el('th', { text: 'Score' })));
      for (const r of g.singles) {
        t.append(el('tr', null, el('td', { class: 'n', text: String(r.rank) }), el('td', { text: r.pops[0] }), el('td', { class: 'n', text: r.score })));
      }
      cols.append(el('div', null, el('h3', { text: 'Closest single populations' }), t));
    }
    const mixRows = (rows, label) => {
      const t = el('table', { class: 'alt' }, el('tr', null, el('th', { text: label }), el('th', { text: 'Populations' }), el('th', { text: 'Score' })));
      for (const r of rows) {
        const text = entriesOf(r).map((e) => `${e.name} ${percent(e.share)}`).join(' + ');
        const label = r.kind === 'mix' ? String(r.rank) : KIND_LABELS[r.kind] || r.kind;
        t.append(el('tr', r.kind === 'fit' ? { class: 'final' } : null, el('td', { class: 'n', text: label }),
                    el('td', { text: text }), el('td', { class: 'n', text: r.score })));
      }
      return t;
    };
    const mixes = [...g.mixes, ...g.other, g.fit];
    const notes = [];
    if (g.other.some((r) => r.kind === 'best')) notes.push('lowest: the mixture with the lowest score on the grid of thousandths.');
    notes.push('answer: the populations of the result line, refined.');
    cols.append(el('div', null, el('h3', { text: 'Best candidate mixtures and the answer' }), mixRows(mixes, 'Rank'),
                   el('p', { class: 'hint', text: notes.join(' ') })));
    const td = el('td', { colspan: '4' }, cols);
    tr.after(el('tr', { class: 'detail' }, td));
  }

  $('filter').addEventListener('input', () => {
    const q = $('filter').value.trim().toLowerCase();
    for (const tr of $('fits').tBodies[0].rows) {
      if (tr.classList.contains('detail')) tr.hidden = !!q && !tr.previousElementSibling.dataset.sample.includes(q);
      else tr.hidden = !!q && !tr.dataset.sample.includes(q);
    }
  });

  for (const tab of document.querySelectorAll('.tabs button')) {
    tab.addEventListener('click', () => {
      for (const t of document.querySelectorAll('.tabs button')) t.setAttribute('aria-selected', String(t === tab));
      for (const p of document.querySelectorAll('.tab-panel')) p.hidden = p.dataset.panel !== tab.dataset.tab;
    });
  }

  function download(text, name, type) {
    const url = URL.createObjectURL(new Blob([text], { type }));
    const a = el('a', { href: url, download: name });
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 1000);
  }
  const baseName = () => state.fileNames.samples || 'samples.txt';
  $('download-result').addEventListener('click', () => state.outputs && download(state.outputs.result, baseName() + '.out', 'text/plain'));
  $('download-report').addEventListener('click', () => state.outputs && download(state.outputs.report, baseName() + '.report.tsv', 'text/tab-separated-values'));
  $('download-chart').addEventListener('click', () => state.outputs && download(state.outputs.chart, baseName() + '.svg', 'image/svg+xml'));

  $('load-example').addEventListener('click', () => {
    Promise.all(['examples/reference.txt', 'examples/samples.txt'].map((u) => fetch(u).then((r) => r.text())))
      .then(([ref, smp]) => {
        state.texts.reference = ref;
        state.texts.samples = smp;
        state.fileNames.reference = 'reference.txt';
        state.fileNames.samples = 'samples.txt';
        $('reference').value = ref;
        $('samples').value = smp;
        refresh();
      });
  });

  // ---- start ----------------------------------------------------------------------

  state.worker = newWorker();
  updateRunButton();
  createTesmar().then((lib) => {
    state.lib = lib;
    $('version').textContent = `tesmar ${lib.version()}`;
    // Text a browser kept in the boxes (after a reload) counts as pasted.
    state.texts.reference = $('reference').value;
    state.texts.samples = $('samples').value;
    setStatus('idle', 'Ready: paste a reference and samples, then fit.');
    refresh();
  }, (e) => {
    setStatus('error', 'The fitting engine could not be loaded');
    showErrors([`This browser could not load the WebAssembly engine: ${e && e.message || e}`]);
  });
})();
