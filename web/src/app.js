// The page: takes the two tables, shows what the library finds in them, runs the fit
// in a Web Worker and shows the results. Everything stays in this tab.
//
// The page holds no rule of the tables or the fit: the layout, the counts, the notes,
// the run's size, the records of the fits and their colours all come from the library
// (web/src/bindings.cpp). Tables are read in a worker straight from their files, so
// that a large file never passes through the page's own thread.
'use strict';

(function () {
  const $ = (id) => document.getElementById(id);
  const TABLES = ['reference', 'samples'];

  // Cost units per second of a fit in this browser on one thread (see SearchSize::cost
  // in the library), the starting point of the time estimate: headless Chromium ran
  // the workloads of `bench/page-bench --estimate` at 4.1e9 to 5.6e9 on a 2.6 GHz
  // Xeon. Every run of a second or more refines it.
  const DEFAULT_RATE = 4.5e9;
  // A run estimated at more than this waits for a confirmation.
  const HOURS_LIMIT_S = 3600;
  // A paste of more characters than this is held as a table of its own, shown as a
  // preview like an opened file, and not put into the box.
  const PASTE_LIMIT = 1 << 20;
  // A file up to this size can be taken into the box for editing.
  const EDIT_LIMIT = 1 << 20;
  // The name of a sample pasted one component a line, read as one line.
  const SIDEWAYS_NAME = 'Me';
  // Rows of the fits table shown at first, and added by "Show more".
  const PAGE_ROWS = 200;
  // Characters of the result file and the report shown in their tabs; the downloads
  // hold them whole.
  const SHOWN_TEXT = 2 << 20;

  const state = {
    lib: null,
    tables: { reference: newTable(), samples: newTable() },
    inspector: null,
    runner: null,
    requestId: 0,
    waiting: new Map(),   // inspector request id -> its resolve function
    check: null,          // the latest check of both tables: {key, out}
    running: false,       // a run is in the worker
    starting: false,      // a click on "Fit samples" waits for the tables to be read
    cancelStart: false,
    started: 0,
    timer: 0,
    rate: DEFAULT_RATE,
    pendingCost: 0,
    launchedKey: '',
    outputs: null,        // the results shown: {key, result, report, best, chart, names, ...}
    fits: [],
    bestPairs: 3,         // population/share pairs of the table of best mixtures
    average: null,        // the average row of the fits ({pops, shares, shareTexts, samples, row}) or null
    styles: new Map(),    // population -> the chart's {colour, ink, pattern}
    shownRows: PAGE_ROWS,
  };

  function newTable() {
    // source: null, {text, name} (typed or pasted into the box) or {blob, name} (a
    // file, or a paste too large for the box). info: what the inspector read for
    // `version`. measures: counts for layouts other than the guessed one.
    return { source: null, version: 0, info: null, loading: null, timer: 0, measures: new Map(),
             measuring: new Map() };
  }

  // ---- small helpers ------------------------------------------------------------------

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
    const call = () => { clearTimeout(t); t = setTimeout(fn, ms); };
    call.cancel = () => clearTimeout(t);
    return call;
  }

  function formatSeconds(s) {
    if (s < 1) return 'under a second';
    if (s < 90) return `about ${Math.round(s)} s`;
    if (s < 5400) return `about ${Math.round(s / 60)} minutes`;
    return `about ${(s / 3600).toFixed(s < 36000 ? 1 : 0)} hours`;
  }

  function formatBytes(n) {
    if (n < 1024) return `${n} bytes`;
    if (n < 1 << 20) return `${(n / 1024).toFixed(1)} KB`;
    if (n < 1 << 30) return `${(n / (1 << 20)).toFixed(1)} MB`;
    return `${(n / (1 << 30)).toFixed(2)} GB`;
  }

  function count(n, one, many) {
    return `${Number(n).toLocaleString('en')} ${n === 1 ? one : many}`;
  }

  // ---- the inspector: reads and measures the tables in a worker -----------------------

  function newInspector() {
    const w = new Worker('worker.js');
    w.onmessage = (e) => {
      const msg = e.data;
      if (msg.type !== 'inspected') return;
      const resolve = state.waiting.get(msg.id);
      state.waiting.delete(msg.id);
      if (resolve) resolve(msg.out);
    };
    w.onerror = () => {
      // The worker could not go on (a file too large for the browser's memory, ...):
      // every request still waiting fails, and the tables are read again by a new one.
      for (const resolve of state.waiting.values()) {
        resolve({ error: { kind: 'memory', message: 'The browser could not read this table (it may be too large for this tab).' } });
      }
      state.waiting.clear();
      if (state.inspector === w) {
        state.inspector = newInspector();
        for (const which of TABLES) {
          const t = state.tables[which];
          if (t.source && t.info && !t.info.error) { t.info = null; loadNow(which); }
        }
      }
    };
    return w;
  }

  function ask(request) {
    const id = ++state.requestId;
    return new Promise((resolve) => {
      state.waiting.set(id, resolve);
      state.inspector.postMessage({ ...request, id });
    });
  }

  // ---- the tables ---------------------------------------------------------------------

  // A new content for a table: the box's text, a file, or nothing.
  function setSource(which, source) {
    const t = state.tables[which];
    t.source = source;
    t.version++;
    t.info = null;
    t.measures.clear();
    t.measuring.clear();
    clearTimeout(t.timer);
    t.timer = 0;
    t.loading = null;
    if (source && source.blob) {
      $(which).value = '';
      t.loading = loadNow(which);
    } else if (source) {
      // Typing: read once the typing pauses (or at once when a run is asked for).
      t.timer = setTimeout(() => loadNow(which), 150);
    }
    changed();
  }

  function setText(which, text, name) {
    const t = state.tables[which];
    const keep = name !== undefined ? name : (t.source && t.source.text !== undefined ? t.source.name : '');
    setSource(which, text ? { text, name: keep || '' } : null);
  }

  function loadNow(which) {
    const t = state.tables[which];
    clearTimeout(t.timer);
    t.timer = 0;
    const version = t.version;
    t.loading = ask({ type: 'load', which, source: t.source }).then((info) => {
      if (t.version !== version) return;
      t.info = info;
      if (t.source && t.source.blob && !info.error) $(which).value = info.preview;
      changed();
    });
    showTable(which);
    return t.loading;
  }

  // Waits until both tables are read as they stand now, with the counts of the layouts
  // chosen: a click right after a paste or a drop waits for it, and is not lost.
  async function settled() {
    for (;;) {
      let waited = false;
      for (const which of TABLES) {
        const t = state.tables[which];
        if (t.timer) loadNow(which);
        if (t.source && !t.info) {
          waited = true;
          await t.loading;
        }
      }
      if (!waited) break;
    }
    await Promise.all(TABLES.map(counts));
  }

  // The layout a table is read with: the menus' choices, or what the library detected.
  function layout(which) {
    const isRef = which === 'reference';
    const t = state.tables[which];
    const guess = t.info && !t.info.error ? t.info.guess : null;
    const delimSel = $(isRef ? 'refdelim' : 'delim').value;
    const headerSel = $(isRef ? 'refheader' : 'header').value;
    let delim = delimSel === 'auto' ? (guess ? guess.delim : '') : delimSel;
    // Nothing detected (one column, an empty box): samples follow the reference.
    if (!delim) delim = isRef ? 'tab' : layout('reference').delim;
    const header = headerSel === 'auto' ? !!(guess && guess.header) : headerSel === 'yes';
    return { delim, header, detectedDelim: delimSel === 'auto', detectedHeader: headerSel === 'auto' };
  }

  const layoutKey = (l) => `${l.delim}\n${l.header}`;

  // The library's counts of a table in its layout, when known.
  function knownCounts(which) {
    const t = state.tables[which];
    if (!t.info || t.info.error) return null;
    const l = layout(which);
    const g = t.info.guess;
    if (g.delim === l.delim && g.header === l.header) return { rows: g.rows, cols: g.cols, consistent: g.consistent };
    return t.measures.get(layoutKey(l)) || null;
  }

  // The counts, measured by the library when the layout is not the detected one.
  function counts(which) {
    const t = state.tables[which];
    const known = knownCounts(which);
    if (known || !t.info || t.info.error) return Promise.resolve(known);
    const l = layout(which);
    const key = layoutKey(l);
    if (!t.measuring.has(key)) {
      const version = t.version;
      t.measuring.set(key, ask({ type: 'measure', which, delim: l.delim, header: l.header }).then((m) => {
        if (t.version !== version || m.error) return null;
        t.measures.set(key, m);
        render();
        return m;
      }));
    }
    return t.measuring.get(key);
  }

  // The options as the library takes them: the texts of the command line's values. An
  // empty box stands for every line (populations) or every value of the first line
  // (components), by the library's own reading of "all".
  function runOptions() {
    const ref = layout('reference');
    const smp = layout('samples');
    return {
      refdelim: ref.delim,
      delim: smp.delim,
      refheader: ref.header ? 'yes' : 'no',
      header: smp.header ? 'yes' : 'no',
      refpops: $('refpops').value.trim(),
      components: $('components').value.trim() || 'all',
      step: $('step').value.trim(),
      choosebest: $('choosebest').value.trim(),
      a1: $('a1').value.trim(),
      a2: $('a2').value.trim(),
      a3: $('a3').value.trim(),
      top: $('top').value.trim(),
      refgroup: $('refgroup').value,
      aggregate: $('aggregate').value.trim(),
      sources: sourcesValue(),
      metric: $('metric').value,
      penalty: $('penalty').value.trim(),
      exclude: $('exclude').value.trim(),
      only: $('only').value.trim(),
      require: $('require').value.trim(),
      bootstrap: $('bootstrap').value.trim(),
      seed: $('seed').value.trim(),
      level: $('level').value.trim(),
      refname: nameOf('reference'),
      samplename: nameOf('samples'),
    };
  }

  // The "Sources" control: 1, 2, 3, a number typed after "more…", or all.
  function sourcesValue() {
    const chosen = $('sources').value;
    return chosen === 'more' ? $('sources-count').value.trim() : chosen;
  }

  const nameOf = (which) => (state.tables[which].source && state.tables[which].source.name) || '';

  // What the results were made from: the tables' versions and the options.
  function inputsKey() {
    return JSON.stringify([state.tables.reference.version, state.tables.samples.version, runOptions()]);
  }

  // ---- showing the tables -------------------------------------------------------------

  function showTable(which) {
    const t = state.tables[which];
    const card = $(which + '-card');
    const area = $(which);
    const file = !!(t.source && t.source.blob);
    card.dataset.state = !t.source ? 'empty' : !t.info ? 'reading' : t.info.error ? 'error' : 'ready';
    card.dataset.source = file ? 'file' : t.source ? 'text' : 'empty';
    area.readOnly = file;
    area.classList.toggle('preview', file);

    const bar = $(which + '-source');
    bar.replaceChildren();
    bar.hidden = !file;
    if (file) {
      const size = t.info && !t.info.error ? t.info.size : t.source.blob.size;
      bar.append(el('span', { class: 'file-name', text: t.source.name || 'Pasted table' }),
                 el('span', { class: 'file-size', text: ` \u00b7 ${formatBytes(size)}` }));
      if (!t.info) {
        bar.append(el('span', { class: 'busy', text: ' \u00b7 reading\u2026' }));
        area.placeholder = `Reading ${t.source.name || 'the pasted table'}\u2026`;
      } else if (!t.info.error) {
        bar.append(el('span', { text: t.info.whole ? ' \u00b7 shown whole below' : ' \u00b7 the box shows its first lines' }));
        if (t.info.note) bar.append(el('div', { class: 'file-note', text: t.info.note }));
      }
      const actions = el('span', { class: 'file-actions' });
      if (t.info && !t.info.error && t.source.blob.size <= EDIT_LIMIT) {
        actions.append(el('button', { type: 'button', class: 'linkish', 'data-action': 'edit', text: 'Edit as text' }));
      }
      actions.append(el('button', { type: 'button', class: 'linkish', 'data-action': 'clear', text: 'Clear' }));
      bar.append(actions);
    } else {
      area.placeholder = area.dataset.placeholder;
    }
    showDetected(which);
  }

  function showDetected(which) {
    const t = state.tables[which];
    const box = $(which + '-detected');
    box.replaceChildren();
    if (!t.source) return;
    if (!t.info) {
      box.append(el('span', { class: 'busy', text: 'Reading\u2026' }));
      return;
    }
    if (t.info.error) {
      box.append(el('span', { class: 'warn', text: '\u26a0 ' + t.info.error.message }));
      return;
    }
    const isRef = which === 'reference';
    const l = layout(which);
    const c = knownCounts(which);
    const parts = [
      `${l.delim}-separated` + (l.detectedDelim ? ' (detected)' : ''),
      (l.header ? 'a header line' : 'no header line') + (l.detectedHeader ? ' (detected)' : ''),
    ];
    // A grouped reference: the rows read and the populations they became.
    const check = isRef ? currentCheck() : null;
    const grouped = check && check.populations !== undefined && check.referenceRows !== check.populations;
    if (c && grouped) {
      parts.push(`${count(check.referenceRows, 'row', 'rows')} \u2192 ${count(check.populations, 'population', 'populations')}`,
                 `${count(check.components, 'value', 'values')} each`);
    } else if (c) {
      parts.push(isRef ? count(c.rows, 'population', 'populations') : count(c.rows, 'sample', 'samples'),
                 `${count(c.cols, 'value', 'values')} each`);
    } else {
      parts.push('counting\u2026');
      counts(which);
    }
    box.append(el('span', { class: 'ok', text: '\u2714 ' }), parts.join(' \u00b7 '));
    const warnings = [];
    if (c && c.cols === 0) warnings.push('no line holds this delimiter: choose the delimiter by hand');
    else if (c && !c.consistent) warnings.push('the lines hold different numbers of values');
    for (const w of warnings) box.append(el('br'), el('span', { class: 'warn', text: '\u26a0 ' + w }));
  }

  function showPlaceholders() {
    const ref = knownCounts('reference');
    const check = currentCheck();
    const grouped = check && !check.error && $('refgroup').value && !$('refpops').value.trim();
    $('refpops').placeholder = grouped ? `${check.populations} after grouping (from the data)`
      : ref ? `${ref.rows} (from the data)` : 'from the data';
    $('components').placeholder = ref ? `${ref.cols} (from the data)` : 'from the data';
  }

  function setNotes(which, notes) {
    $(which + '-notes').replaceChildren(...notes.map((n) => el('li', { text: noteText(n) })));
  }

  // A note of the library for a person: without its "note: " prefix.
  function noteText(n) {
    const t = n.replace(/^note: /, '');
    return t.charAt(0).toUpperCase() + t.slice(1);
  }

  function render() {
    for (const which of TABLES) showTable(which);
    showPlaceholders();
    showEstimate();
  }

  // Something the results depend on changed.
  function changed() {
    showOffers(null);
    render();
    checkSoon();
    if (state.outputs && !state.outputs.stale && inputsKey() !== state.outputs.key) {
      markStale('The tables or the options have changed since these results were made: fit the samples again to update them.');
    }
  }

  // ---- checks and the estimate ------------------------------------------------------

  const checkKey = () => inputsKey();
  function currentCheck() {
    return state.check && state.check.key === checkKey() ? state.check.out : null;
  }

  // Reads both tables as a run would (nothing is fitted) for the notes they give and
  // the populations after grouping.
  const checkSoon = debounce(async () => {
    if (!state.lib || state.running || state.starting) return;
    // The reference alone is checked too: its notes and the grouping offer come as
    // soon as it is read.
    if (!state.tables.reference.source) {
      for (const which of TABLES) setNotes(which, []);
      return;
    }
    const withSamples = !!state.tables.samples.source;
    await settled();
    const key = checkKey();
    if (state.check && state.check.key === key) {
      showOffers(state.check.out);
      return;
    }
    const out = await ask({ type: 'check', options: { ...runOptions(), sidewaysname: SIDEWAYS_NAME } });
    if (key !== checkKey() || state.running) return;
    // Without samples, the check's complaint about them is no news.
    const refOnly = !withSamples && out.populations !== undefined;
    state.check = { key, out: refOnly ? { ...out, error: null, sideways: null, sampleCount: 0 } : out };
    setNotes('reference', out.notes.reference);
    if (withSamples) setNotes('samples', out.error ? [...out.notes.samples, out.error.message] : out.notes.samples);
    else setNotes('samples', []);
    showOffers(state.check.out);
    showTable('reference');
    showPlaceholders();
    showEstimate();
  }, 300);

  // What the check offers to mend with one click: grouping a sheet of
  // Population:individual rows, and reading a result pasted one component a line as
  // one sample. `out` null hides both (the inputs changed since the check).
  function showOffers(out) {
    const grouping = out && out.grouping;
    $('grouping-offer').hidden = !grouping;
    if (grouping) {
      const each = grouping.smallest === grouping.largest ? `${grouping.smallest.toLocaleString('en')} rows each`
        : `${grouping.smallest.toLocaleString('en')}\u2013${grouping.largest.toLocaleString('en')} rows each`;
      $('grouping-text').textContent = 'The rows look like Population:individual. Group them by the text before ' +
        `\u201c${grouping.separator}\u201d: ${count(grouping.rows, 'row', 'rows')} \u2192 ` +
        `${count(grouping.populations, 'population', 'populations')}, ${each}, each population the mean of ` +
        'its rows:';
      $('group-rows').textContent = `Group by \u201c${grouping.separator}\u201d`;
      $('group-rows').dataset.separator = grouping.separator;
    }
    const sideways = out && out.sideways;
    $('sideways-offer').hidden = !sideways;
    if (sideways) {
      $('sideways-text').textContent = `Read these ${count(out.components, 'line', 'lines')} as one sample, ` +
        `\u201c${sideways.name}\u201d, with its ${out.components} values in their order (the box then holds ` +
        'that one line, and you can rename it there):';
      state.sideways = sideways.text;
    }
  }

  $('group-rows').addEventListener('click', () => {
    $('refgroup').value = $('group-rows').dataset.separator;
    changed();
  });
  $('read-sideways').addEventListener('click', () => {
    if (!state.sideways) return;
    const row = state.sideways;
    state.sideways = null;
    $('samples').value = row;
    setText('samples', row, nameOf('samples'));
  });

  function estimateRun() {
    if (!state.lib) return null;
    const options = runOptions();
    const check = currentCheck();
    const ref = knownCounts('reference');
    const smp = knownCounts('samples');
    // The check's counts are the run's (populations after grouping); until it is done,
    // the options and the measure of the tables.
    const checked = check && !check.error;
    const populations = checked ? check.populations : Number(options.refpops) || (ref ? ref.rows : 0);
    const components = checked ? check.components : Number($('components').value.trim()) || (ref ? ref.cols : 0);
    const samples = checked ? check.sampleCount : smp ? smp.rows : 0;
    const out = state.lib.estimate(options, populations, components, samples);
    if (out.error) return { error: out.error };
    return { cost: out.cost, seconds: out.cost / state.rate, triples: out.triples, points: out.points, samples,
             replicates: Number(options.bootstrap) || 0, subsetSearch: out.subsetSearch, mayBeLong: out.mayBeLong };
  }

  function showEstimate() {
    const box = $('estimate');
    box.textContent = '';
    delete box.dataset.seconds;
    delete box.dataset.cost;
    delete box.dataset.rows;
    delete box.dataset.unknown;
    if (!state.tables.reference.source || !state.tables.samples.source) return;
    if (!knownCounts('reference') || !knownCounts('samples')) return;
    const e = estimateRun();
    if (!e || e.error) return;
    box.textContent = `${count(e.samples, 'sample', 'samples')} \u00d7 ${count(Math.round(e.triples), 'triple', 'triples')} \u00d7 ` +
      `${count(Math.round(e.points), 'grid point', 'grid points')}` +
      (e.replicates > 0 ? `, each sample's best mixture fitted again for ${count(e.replicates, 'replicate', 'replicates')}` : '') +
      `: estimated time ${formatSeconds(e.seconds)}` +
      (!e.subsetSearch ? '.'
        : ', without the search for best mixtures of more than 3 sources, whose time cannot be estimated' +
          (e.mayBeLong ? ': over this many populations it may take minutes for each sample.' : '.'));
    box.dataset.unknown = e.subsetSearch ? (e.mayBeLong ? 'long' : 'short') : '';
    box.dataset.seconds = String(e.seconds);
    box.dataset.cost = String(e.cost);
    box.dataset.rows = String(e.samples);
  }

  // ---- input: typing, pasting, files ----------------------------------------------

  for (const which of TABLES) {
    const area = $(which);
    area.dataset.placeholder = area.placeholder;
    area.addEventListener('input', () => setText(which, area.value));
    // A large paste is taken from the event, not put into the box: a box holding many
    // megabytes of text freezes the tab.
    area.addEventListener('paste', (e) => {
      const data = e.clipboardData;
      if (!data) return;
      if (data.files && data.files.length) {
        e.preventDefault();
        setSource(which, { blob: data.files[0], name: data.files[0].name });
        return;
      }
      const t = state.tables[which];
      const overFile = !!(t.source && t.source.blob);
      const text = data.getData('text/plain');
      if (!overFile && text.length <= PASTE_LIMIT) return;
      e.preventDefault();
      if (text.length <= PASTE_LIMIT) {
        area.value = text;
        setText(which, text, '');
      } else {
        setSource(which, { blob: new Blob([text], { type: 'text/plain' }), name: '' });
      }
    });
    area.addEventListener('dragover', (e) => { e.preventDefault(); area.classList.add('dragging'); });
    area.addEventListener('dragleave', () => area.classList.remove('dragging'));
    area.addEventListener('drop', (e) => {
      area.classList.remove('dragging');
      if (e.dataTransfer && e.dataTransfer.files.length) {
        e.preventDefault();
        const file = e.dataTransfer.files[0];
        setSource(which, { blob: file, name: file.name });
      } else if (state.tables[which].source && state.tables[which].source.blob) {
        e.preventDefault();
      }
    });
    $(which + '-open').addEventListener('change', (e) => {
      const file = e.target.files[0];
      if (file) setSource(which, { blob: file, name: file.name });
      e.target.value = '';
    });
    $(which + '-source').addEventListener('click', async (e) => {
      const action = e.target.dataset && e.target.dataset.action;
      const t = state.tables[which];
      if (action === 'clear') {
        area.value = '';
        setSource(which, null);
      } else if (action === 'edit' && t.source && t.source.blob && t.info && !t.info.error) {
        // The text as the inspector read it (converted to UTF-8 when it had to be).
        const name = t.source.name, version = t.version;
        const { text } = await ask({ type: 'text', which });
        if (t.version !== version) return;
        area.value = text;
        setText(which, area.value, name);
      }
    });
  }
  for (const id of ['refdelim', 'refheader', 'delim', 'header', 'refpops', 'components', 'step', 'choosebest',
                    'a1', 'a2', 'a3', 'top', 'refgroup', 'aggregate', 'sources', 'sources-count', 'metric', 'penalty',
                    'exclude', 'only', 'require', 'bootstrap', 'seed', 'level']) {
    $(id).addEventListener('input', changed);
    $(id).addEventListener('change', changed);
  }
  // "more…" asks for the number of sources.
  const showSourcesCount = () => {
    const more = $('sources').value === 'more';
    if (more !== !$('sources-count').hidden) {
      $('sources-count').hidden = !more;
      if (more) $('sources-count').focus();
    }
  };
  $('sources').addEventListener('change', showSourcesCount);
  $('sources').addEventListener('input', showSourcesCount);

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

  // A run that did not produce results: the bar goes back to empty, and results of an
  // earlier run are marked as not matching the inputs.
  function failed(statusState, statusText, messages) {
    showErrors(messages);
    setStatus(statusState, statusText);
    setProgress(0);
    if (state.outputs) {
      markStale('The last run stopped with an error: the results below are from an earlier run and do not match the tables and options now.');
    }
  }

  function newRunner() {
    const w = new Worker('worker.js');
    w.onmessage = (e) => onRunnerMessage(w, e.data);
    w.onerror = (e) => {
      if (w !== state.runner) return;
      finishRun();
      failed('error', 'Failed', [`The fitting engine failed: ${e.message || 'unknown error'}`]);
      state.runner = newRunner();
    };
    return w;
  }

  function onRunnerMessage(worker, msg) {
    if (worker !== state.runner) return;
    if (msg.type === 'failed') {
      failed('error', 'Failed', [`The fitting engine could not start: ${msg.message}`]);
    } else if (msg.type === 'progress' && state.running) {
      setProgress(msg.total > 0 ? msg.bytes / msg.total : 0);
      state.fitted = msg.samples;
      showFitting();
    } else if (msg.type === 'done' && state.running) {
      const seconds = msg.ms / 1000;
      finishRun();
      setNotes('reference', msg.notes ? msg.notes.reference : []);
      setNotes('samples', msg.notes ? msg.notes.samples : []);
      if (msg.error) {
        if (msg.error.kind === 'internal') {
          // The engine itself failed: a fresh one for the next run.
          state.runner.terminate();
          state.runner = newRunner();
        }
        failed('error', 'Stopped: see the message below', [msg.error.message]);
        return;
      }
      // The rate of this browser, from a run long enough to tell.
      if (msg.fitMs > 1000 && state.pendingCost > 0) state.rate = state.pendingCost / (msg.fitMs / 1000);
      setProgress(1);
      $('status').dataset.ms = String(msg.fitMs);
      showOutputs(msg, seconds);
      setStatus('done', `Done: ${count(msg.samples, 'sample', 'samples')} fitted in ${seconds.toFixed(seconds < 10 ? 2 : 1)} s`);
    }
  }

  // The status while a run fits: samples fitted so far and the time taken, redrawn every
  // second, so that a long search of one sample still shows the run is alive.
  function showFitting() {
    const s = $('status');
    if (!state.running || s.dataset.state !== 'running') return;
    const total = knownCounts('samples');
    const seconds = Math.floor((performance.now() - state.started) / 1000);
    s.textContent = `Fitting\u2026 ${state.fitted.toLocaleString('en')}` +
      (total ? ` of ${total.rows.toLocaleString('en')} samples` : ' samples') +
      (seconds >= 1 ? `, ${elapsedText(seconds)} so far` : '');
  }

  // "42 s", "3 min 05 s", "2 h 07 min".
  function elapsedText(seconds) {
    if (seconds < 60) return `${seconds} s`;
    const pad = (n) => String(n).padStart(2, '0');
    if (seconds < 3600) return `${Math.floor(seconds / 60)} min ${pad(seconds % 60)} s`;
    return `${Math.floor(seconds / 3600)} h ${pad(Math.floor(seconds / 60) % 60)} min`;
  }

  function finishRun() {
    state.running = false;
    clearInterval(state.timer);
    $('cancel').disabled = true;
    updateRunButton();
    // A check that the run made wait (the tables' counts after grouping, the notes):
    // done now.
    if (!currentCheck()) checkSoon();
  }

  function updateRunButton() {
    $('run').disabled = state.running || !state.lib;
  }

  async function startRun(confirmed) {
    showErrors([]);
    $('confirm').hidden = true;
    if (state.running || state.starting) return;
    if (!state.lib) {
      failed('error', 'Not ready', ['The page is still loading its fitting engine; try again in a moment.']);
      return;
    }
    // Tables still being read (a paste, a drop a moment ago) are waited for.
    state.starting = true;
    state.cancelStart = false;
    $('cancel').disabled = false;
    setProgress(0);
    setStatus('running', 'Reading the tables\u2026');
    try {
      await settled();
    } finally {
      state.starting = false;
    }
    if (state.cancelStart) return;
    const problems = [];
    if (!state.tables.reference.source) problems.push('Paste or open a reference table first.');
    if (!state.tables.samples.source) problems.push('Paste or open the samples first.');
    for (const which of TABLES) {
      const t = state.tables[which];
      if (t.info && t.info.error) problems.push(t.info.error.message);
    }
    if (problems.length) {
      $('cancel').disabled = true;
      failed('error', 'Nothing to fit', problems);
      return;
    }
    const est = estimateRun();
    if (est && est.error) {
      $('cancel').disabled = true;
      failed('error', 'Check the options', [est.error.message]);
      return;
    }
    if (est && est.seconds > HOURS_LIMIT_S && !confirmed) {
      $('confirm-text').textContent =
        `This run would take ${formatSeconds(est.seconds)} in this browser ` +
        `(${count(Math.round(est.triples), 'triple', 'triples')} \u00d7 ${count(Math.round(est.points), 'grid point', 'grid points')} ` +
        `for each of ${count(est.samples, 'sample', 'samples')}). A larger step, a narrower search or fewer samples make it faster. ` +
        'The tab must stay open for the whole run.';
      $('confirm').hidden = false;
      $('cancel').disabled = false;
      setStatus('confirm', 'Waiting for your confirmation');
      return;
    }
    state.pendingCost = est ? est.cost : 0;
    state.running = true;
    state.launchedKey = inputsKey();
    updateRunButton();
    state.started = performance.now();
    state.fitted = 0;
    setStatus('running', 'Fitting\u2026');
    state.timer = setInterval(showFitting, 1000);
    const source = (which) => state.tables[which].source;
    state.runner.postMessage({ type: 'run', reference: source('reference'), samples: source('samples'),
                               options: runOptions() });
  }

  function cancelRun() {
    $('confirm').hidden = true;
    if (state.running) {
      state.runner.terminate();
      state.runner = newRunner();
      finishRun();
      setProgress(0);
      setStatus('cancelled', 'Cancelled');
    } else if (state.starting) {
      state.cancelStart = true;
      $('cancel').disabled = true;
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

  function markStale(text) {
    if (!state.outputs) return;
    state.outputs.stale = true;
    $('output').dataset.stale = 'true';
    $('stale').textContent = text;
    $('stale').hidden = false;
  }

  // A long text shown in a tab: its start, whole lines, and a word on the rest.
  function showText(id, text, what) {
    const pre = $(id);
    const note = $(id + '-more');
    if (text.length <= SHOWN_TEXT) {
      pre.textContent = text;
      note.hidden = true;
      return;
    }
    const cut = text.lastIndexOf('\n', SHOWN_TEXT) + 1;
    pre.textContent = text.slice(0, cut);
    let lines = 0;
    for (let i = text.indexOf('\n'); i >= 0 && i < cut; i = text.indexOf('\n', i + 1)) lines++;
    note.textContent = `The first ${lines.toLocaleString('en')} lines of the ${what} are shown; the download holds all of it.`;
    note.hidden = false;
  }

  function showOutputs(msg, seconds) {
    const base = nameOf('samples') || 'samples.txt';
    state.outputs = {
      key: state.launchedKey, stale: false, result: msg.result, report: msg.report, best: msg.best, chart: msg.chart,
      names: { result: msg.resultName || `${base}.out`, report: `${base}.report.tsv`,
               best: msg.bestName || `${base}.best.tsv`, chart: `${base}.svg`, png: `${base}.png` },
    };
    $('output').dataset.stale = 'false';
    $('stale').hidden = true;
    if (state.launchedKey !== inputsKey()) {
      markStale('The tables or the options have changed since this run started: fit the samples again to update the results.');
    }
    showText('result-file', msg.result, 'result file');
    showText('report-file', msg.report, 'report');
    showText('best-file', msg.best, 'table of best mixtures');

    const chartBox = $('chart');
    chartBox.replaceChildren();
    if (msg.chart) {
      const doc = new DOMParser().parseFromString(msg.chart, 'image/svg+xml');
      if (doc.documentElement && doc.documentElement.nodeName === 'svg') {
        chartBox.append(document.importNode(doc.documentElement, true));
      }
    }

    state.fits = msg.fits.map((fit, i) => ({ ...fit, index: i, key: fit.sample.toLowerCase() }));
    // The average row of more than one sample: the library's mean shares (-average yes).
    state.average = state.fits.length > 1 && msg.average ? msg.average : null;
    state.outputs.bestCopy = msg.best + (state.average ? state.average.row : '');
    state.outputs.resultCopy = msg.resultTable;
    state.bestPairs = msg.bestPairs;
    state.styles = new Map(msg.styles);
    state.shownRows = PAGE_ROWS;
    $('filter').value = '';
    $('filter').hidden = state.fits.length < 12;
    renderFits();
    renderBestTable();

    const fitted = state.fits.length;
    $('summary').textContent = `${count(fitted, 'sample', 'samples')} fitted in ${seconds.toFixed(2)} s.`;
    // The notes that end the run: band answers that score worse than the closest single
    // population, or well above the best mixture.
    $('summary-notes').replaceChildren(...msg.summaryNotes.map((n) => el('li', { text: noteText(n) })));
    $('output').hidden = false;
  }

  // ---- colours and patterns ---------------------------------------------------------

  // A population's colour and pattern, as the chart draws it (the library's style): the
  // pattern in white over a colour that takes black text, in black over one that takes
  // white.
  function paint(e, name) {
    const style = state.styles.get(name) || { colour: '#8c8c8c', ink: '#000000', pattern: 'none' };
    e.style.backgroundColor = style.colour;
    if (style.pattern !== 'none') {
      e.classList.add('pattern-' + style.pattern, style.ink === '#000000' ? 'marks-white' : 'marks-black');
    }
    return e;
  }

  // ---- the fits table ---------------------------------------------------------------

  function rowOf(fit, kind) {
    return fit.rows.find((r) => r.kind === kind) || null;
  }

  // A mixture of a record row, in the library's order (largest share first).
  function entriesOf(row) {
    if (!row) return [];
    return row.pops.map((name, i) => ({ name, share: row.shares[i], percent: row.shareTexts[i] }));
  }

  // A mixture's populations, each with its share as a bar; with intervals (a run with
  // replicates), each bar carries its share's whisker where the library places it.
  function mixtureCell(row, fit) {
    const list = el('div', { class: 'entries' });
    entriesOf(row).forEach((e, i) => {
      const bar = paint(el('span'), e.name);
      bar.style.width = `${Math.max(0, Math.min(100, e.share * 100))}%`;
      const track = el('span', { class: 'bar' }, bar);
      const w = row.whiskers && row.whiskers[i];
      const interval = w && fit && fit.intervals.find((x) => x.pop === e.name);
      if (interval) {
        const whisker = el('i', { class: 'whisker', title: `${e.name} ${e.percent}, interval ${interval.lowText}\u2013` +
                                                           `${interval.highText}` });
        whisker.style.left = `${w.from * 100}%`;
        whisker.style.width = `${(w.to - w.from) * 100}%`;
        track.append(whisker);
        track.title = whisker.title;
      }
      list.append(el('div', { class: 'entry' }, paint(el('span', { class: 'swatch' }), e.name),
                     el('span', { class: 'pop', text: e.name, title: e.name }), el('span', { class: 'pct', text: e.percent }),
                     track));
    });
    return list;
  }

  // A score, and for the band answer what the library says of it: that it scores more
  // than 1.5 times the best mixture, or worse than the closest single population.
  function scoreCell(fit, row) {
    const cell = document.createDocumentFragment();
    if (!row) return cell;
    cell.append(row.scoreText);
    if (row.kind === 'best' && fit.closeCall) {
      const runner = rowOf(fit, 'runner_up');
      const text = entriesOf(runner).map((e) => `${e.name} ${e.percent}`).join(' + ');
      cell.append(el('div', { class: 'closer close-call', text: 'close call',
                              title: `The runner-up (${text}) scores only ${fit.runnerUpGapText} % worse: the data ` +
                                     'hardly prefer the best mixture\'s populations to it.' }));
    }
    if (row.kind === 'best' && fit.fitPercentileText) {
      cell.append(el('div', { class: fit.fitsPoorly ? 'fit-test poor' : 'fit-test',
                              text: fit.fitsPoorly ? `fit test: ${fit.fitPercentileText} %: fits worse than 99 % of the ` +
                                                     'reference\'s people: its sources are missing something'
                                                   : `fit test: ${fit.fitPercentileText} %`,
                              title: `The sample fits its best mixture as well as ${fit.fitPercentileText} % of the ` +
                                     'reference\'s people fit the other populations (they fit no better).' }));
    }
    if (row.kind !== 'fit') return cell;
    if (fit.farAboveBest) {
      cell.append(el('div', { class: 'closer', text: 'far above the best mixture',
                              title: 'The band answer scores far above the best mixture (the note above the table ' +
                                     'says by how much): read the best mixture.' }));
    }
    const single = fit.rows.find((r) => r.kind === 'single' && r.rank === 1);
    if (fit.worseThanSingle && single) {
      cell.append(el('div', { class: 'closer', text: `${single.pops[0]} alone: ${single.scoreText}`,
                              title: 'This single population alone is closer to the sample than the band answer.' }));
    }
    return cell;
  }

  // The table's columns, in groups. A group of a mixture shows the populations of one
  // kind of record row and its score; a group with a title gets a heading above its
  // columns. The best mixture leads; the band answer of the result line is beside it.
  const mixtureGroup = (kind, title, className) => ({
    title,
    className,
    columns: [
      { head: 'Populations', className: `mixture ${className}`, cell: (fit) => mixtureCell(rowOf(fit, kind), fit) },
      { head: 'Score', className: `score ${className}`, cell: (fit) => scoreCell(fit, rowOf(fit, kind)) },
    ],
  });
  const FIT_GROUPS = [
    { title: '', className: '', columns: [
      { head: '#', className: 'idx', cell: (fit) => String(fit.index + 1) },
      { head: 'Sample', className: 'sample', title: (fit) => fit.sample, cell: (fit) => fit.sample },
    ] },
    mixtureGroup('best', 'Best mixture', 'best'),
    mixtureGroup('fit', 'Band answer (result line)', 'band'),
  ];
  const FIT_COLUMNS = FIT_GROUPS.flatMap((g) => g.columns);

  function renderHead() {
    const head = $('fits').tHead;
    head.replaceChildren();
    if (FIT_GROUPS.some((g) => g.title)) {
      head.append(el('tr', { class: 'groups' }, ...FIT_GROUPS.map((g) =>
        el('th', { colspan: String(g.columns.length), class: g.title ? `group ${g.className}` : '', text: g.title }))));
    }
    head.append(el('tr', null, ...FIT_COLUMNS.map((c) => el('th', { class: c.className || '', text: c.head }))));
  }

  function visibleFits() {
    const q = $('filter').value.trim().toLowerCase();
    return q ? state.fits.filter((f) => f.key.includes(q)) : state.fits;
  }

  // A name cell that never breaks a name: cut with an ellipsis, the whole name on hover.
  function nameCell(name, className) {
    return el('td', { class: `name ${className || ''}`, title: name }, el('span', { text: name }));
  }

  // Populations of the average row shown before "more".
  const AVERAGE_SHOWN = 8;

  // The average row under the fits: the mean share of each population over the
  // samples' best mixtures, as the library computes it for -average yes.
  function renderAverage() {
    const foot = $('fits').tFoot;
    foot.replaceChildren();
    const average = state.average;
    if (!average) return;
    const cells = FIT_COLUMNS.map((c) => el('td', { class: c.className || '' }));
    const at = (name) => FIT_COLUMNS.findIndex((c) => c.head === name);
    cells[at('Sample')].textContent = 'average';
    cells[at('Sample')].title = `Each population's mean share over the best mixtures of ${count(average.samples, 'sample', 'samples')}`;
    // The largest means, the others behind a click (with many samples nearly every
    // population has some mean share).
    const part = (from, to) => ({ pops: average.pops.slice(from, to), shares: average.shares.slice(from, to),
                                  shareTexts: average.shareTexts.slice(from, to) });
    cells[at('Populations')].append(mixtureCell(part(0, AVERAGE_SHOWN)));
    const rest = average.pops.length - AVERAGE_SHOWN;
    if (rest > 0) {
      cells[at('Populations')].append(el('details', { class: 'average-rest' },
        el('summary', { text: `${count(rest, 'more population', 'more populations')}, each ${average.shareTexts[AVERAGE_SHOWN]} or less` }),
        mixtureCell(part(AVERAGE_SHOWN))));
    }
    foot.append(el('tr', { class: 'average' }, ...cells));
  }

  function renderFits() {
    renderAverage();
    const body = $('fits').tBodies[0];
    body.replaceChildren();
    const fits = visibleFits();
    const frag = document.createDocumentFragment();
    for (const fit of fits.slice(0, state.shownRows)) {
      const tr = el('tr', { class: 'fit', title: 'Click for the alternatives' },
                    ...FIT_COLUMNS.map((c) => el('td', { class: c.className || '', ...(c.title ? { title: c.title(fit) } : {}) },
                                                 c.cell(fit))));
      tr.addEventListener('click', () => toggleDetail(tr, fit));
      frag.append(tr);
    }
    body.append(frag);
    const rest = fits.length - Math.min(fits.length, state.shownRows);
    $('fits-more').hidden = rest <= 0;
    if (rest > 0) {
      $('fits-more-text').textContent = `${count(Math.min(fits.length, state.shownRows), 'sample', 'samples')} of ` +
        `${fits.length.toLocaleString('en')} shown.`;
      $('show-more').textContent = `Show ${Math.min(rest, PAGE_ROWS).toLocaleString('en')} more`;
    }
  }

  const KIND_LABELS = { best: 'best mixture', runner_up: 'runner-up', fit: 'band answer' };

  // ---- the table of best mixtures ------------------------------------------------------

  // Rows of the table of best mixtures shown; the copy and the download hold them all.
  const BEST_ROWS = 1000;

  // The table of best mixtures as a table: the columns of the command line's -best
  // table (a population and its share per pair, the score, the distance, the score of
  // the band answer), the shares as percentages, and the average row.
  function renderBestTable() {
    const table = $('best-table');
    const fits = state.fits;
    const average = state.average;
    const pairs = Math.max(state.bestPairs || 1, ...fits.map((f) => entriesOf(rowOf(f, 'best')).length));
    const head = [el('th', { class: 'sample', text: 'Sample' })];
    for (let k = 1; k <= pairs; k++) {
      head.push(el('th', { class: 'name', text: `Population ${k}` }), el('th', { class: 'n', text: 'Share' }));
    }
    head.push(el('th', { class: 'n', text: 'Score' }), el('th', { class: 'n', text: 'Distance' }),
              el('th', { class: 'n', text: 'Result line score' }));
    // Best mixtures summed by population (-aggregate): the people each population gives.
    const people = fits.some((f) => f.peopleText);
    if (people) head.push(el('th', { class: 'name', text: 'People' }));
    table.tHead.replaceChildren(el('tr', null, ...head));
    const row = (sample, entries, texts, className) => {
      const cells = [nameCell(sample, 'sample')];
      for (let k = 0; k < pairs; k++) {
        const e = entries[k];
        cells.push(e ? nameCell(e.name, 'pop') : el('td'));
        cells.push(el('td', { class: 'n', text: e ? e.percent : '' }));
        if (e) cells[cells.length - 2].prepend(paint(el('i', { class: 'swatch' }), e.name));
      }
      for (const t of texts) cells.push(el('td', { class: 'n', text: t }));
      return el('tr', className ? { class: className } : null, ...cells);
    };
    const frag = document.createDocumentFragment();
    for (const fit of fits.slice(0, BEST_ROWS)) {
      const best = rowOf(fit, 'best'), band = rowOf(fit, 'fit');
      const tr = row(fit.sample, entriesOf(best), [best ? best.scoreText : '', fit.distanceText || '',
                                                   band ? band.scoreText : '']);
      if (people) tr.append(el('td', { class: 'people', text: fit.peopleText || '' }));
      frag.append(tr);
    }
    table.tBodies[0].replaceChildren(frag);
    table.tFoot.replaceChildren();
    if (average) {
      const tr = row('average', entriesOf(average), ['', '', ''], 'average');
      if (people) tr.append(el('td'));
      table.tFoot.append(tr);
    }
    const more = $('best-table-more');
    more.hidden = fits.length <= BEST_ROWS;
    more.textContent = `The first ${BEST_ROWS.toLocaleString('en')} of ${fits.length.toLocaleString('en')} samples ` +
      'are shown (the average row is over them all); Copy as TSV and the download hold every one.';
  }

  // ---- copying a table ------------------------------------------------------------------

  // Puts text on the clipboard: the Clipboard API, or a selected text box where the
  // browser withholds it.
  async function copyText(text) {
    if (navigator.clipboard && navigator.clipboard.writeText) {
      try {
        await navigator.clipboard.writeText(text);
        return;
      } catch (e) {
        // Withheld (no permission, not a secure page): the older way below.
      }
    }
    const box = el('textarea', { readonly: '', style: 'position:fixed;top:0;left:0;opacity:0' });
    box.value = text;
    document.body.append(box);
    box.select();
    const done = document.execCommand('copy');
    box.remove();
    if (!done) throw new Error('the browser did not allow copying');
  }

  // What each copy button copies: the text, tab-separated with a header line.
  const copies = {
    'copy-fits': () => state.outputs.bestCopy,
    'copy-best': () => state.outputs.bestCopy,
    'copy-result': () => state.outputs.resultCopy,
    'copy-report': () => state.outputs.report,
  };
  for (const [id, textOf] of Object.entries(copies)) {
    const button = $(id);
    const label = button.textContent;
    let reset = 0;
    button.addEventListener('click', async () => {
      if (!state.outputs) return;
      clearTimeout(reset);
      try {
        const text = textOf();
        await copyText(text);
        // The rows below the header line.
        let rows = -1;
        for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) rows++;
        button.textContent = `Copied ${count(Math.max(rows, 0), 'row', 'rows')}`;
      } catch (e) {
        button.textContent = 'Copy failed';
        showErrors([`The table could not be copied: ${e && e.message || e}. Download it instead.`]);
      }
      reset = setTimeout(() => { button.textContent = label; }, 2500);
    });
  }


  function toggleDetail(tr, fit) {
    const next = tr.nextElementSibling;
    if (next && next.classList.contains('detail')) {
      next.remove();
      tr.classList.remove('open');
      return;
    }
    tr.classList.add('open');
    const cols = el('div', { class: 'cols' });
    const singles = fit.rows.filter((r) => r.kind === 'single');
    if (singles.length) {
      // Both measures, ranked by the one the best mixture minimises (-metric).
      const t = el('table', { class: 'alt' }, el('tr', null, el('th', { text: 'Rank' }), el('th', { text: 'Single population' }),
                                                  el('th', { text: 'L1 score' }), el('th', { text: 'Euclidean distance' })));
      for (const r of singles) {
        t.append(el('tr', null, el('td', { class: 'n', text: String(r.rank) }), el('td', { text: r.pops[0] }),
                    el('td', { class: 'n', text: r.scoreText }), el('td', { class: 'n', text: r.distanceText || '' })));
      }
      const by = $('metric').value === 'euclidean' ? 'Euclidean distance' : 'L1 score';
      cols.append(el('div', null, el('h3', { text: `Closest single populations (by ${by})` }), t));
    }
    const mixes = [...fit.rows.filter((r) => r.kind === 'best'), ...fit.rows.filter((r) => r.kind === 'runner_up'),
                   ...fit.rows.filter((r) => r.kind === 'fit'), ...fit.rows.filter((r) => r.kind === 'mix')];
    const t = el('table', { class: 'alt' }, el('tr', null, el('th', { text: '' }), el('th', { text: 'Populations' }), el('th', { text: 'Score' })));
    for (const r of mixes) {
      const text = entriesOf(r).map((e) => `${e.name} ${e.percent}`).join(' + ');
      const label = r.kind === 'mix' ? String(r.rank) : KIND_LABELS[r.kind] || r.kind;
      t.append(el('tr', r.kind === 'best' ? { class: 'final' } : null, el('td', { class: 'n', text: label }),
                  el('td', { text }), el('td', { class: 'n', text: r.scoreText })));
    }
    if (fit.intervals.length) {
      // The intervals of the best mixture's shares: each population's bar with its
      // whisker, the interval and how often the replicates take it.
      const best = rowOf(fit, 'best');
      const rows = fit.intervals.map((x) => {
        const i = best ? best.pops.indexOf(x.pop) : -1;
        const bar = i >= 0 ? mixtureCell({ pops: [x.pop], shares: [x.share], shareTexts: [x.shareText],
                                           whiskers: [best.whiskers && best.whiskers[i]] }, fit)
                           : el('span', { text: `${x.pop}: not in the best mixture` });
        return el('tr', null, el('td', null, bar),
                  el('td', { class: 'n', text: `${x.lowText} \u2013 ${x.highText}` }),
                  el('td', { class: 'n', text: x.appearsText }));
      });
      const table = el('table', { class: 'alt intervals' }, el('tr', null, el('th', { text: 'Population and share' }), el('th', { text: 'Interval' }), el('th', { text: 'In replicates' })), ...rows);
      cols.append(el('div', null, el('h3', { text: 'How sure the best mixture is' }), table,
        el('p', { class: 'hint', text: 'Interval: where the share lies in the middle replicates, each fitted against ' +
          'the reference\'s people drawn again and the sample moved by one person\'s scatter; drawn as a whisker ' +
          'around the bar\'s end. It says how far the data leave the share open, not that the true share is ' +
          'inside: the search leans towards mixing a population with its neighbours. In replicates: how often a ' +
          'replicate\'s best mixture takes the population.' +
          (fit.fitPercentileText ? ` Fit test: the sample fits as well as ${fit.fitPercentileText} % of the ` +
            'reference\'s people fit the other populations.' : '') })));
    }
    const notes = ['best mixture: the lowest-scoring mixture.',
                   'runner-up: the best mixture of another set of populations.',
                   'band answer: the populations of the result line, with shares averaged over its band of good mixtures.',
                   '1, 2, \u2026: the closest mixtures of the first, coarse search.'];
    cols.append(el('div', null, el('h3', { text: 'The best mixture, the band answer and the closest candidates' }), t,
                   el('p', { class: 'hint', text: notes.join(' ') })));
    tr.after(el('tr', { class: 'detail' }, el('td', { colspan: String(FIT_COLUMNS.length) }, cols)));
  }

  $('filter').addEventListener('input', () => {
    state.shownRows = PAGE_ROWS;
    renderFits();
  });
  $('show-more').addEventListener('click', () => {
    state.shownRows += PAGE_ROWS;
    renderFits();
  });

  for (const tab of document.querySelectorAll('.tabs button')) {
    tab.addEventListener('click', () => {
      for (const t of document.querySelectorAll('.tabs button')) t.setAttribute('aria-selected', String(t === tab));
      for (const p of document.querySelectorAll('.tab-panel')) p.hidden = p.dataset.panel !== tab.dataset.tab;
    });
  }

  // ---- downloads ----------------------------------------------------------------------

  function download(content, name, type) {
    const blob = content instanceof Blob ? content : new Blob([content], { type });
    const url = URL.createObjectURL(blob);
    const a = el('a', { href: url, download: name });
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
  }

  // The chart as a PNG picture: the SVG drawn on a canvas at twice its size (less
  // for a chart too tall for one picture).
  async function chartPng(svgText) {
    const svg = new DOMParser().parseFromString(svgText, 'image/svg+xml').documentElement;
    const width = Number(svg.getAttribute('width')), height = Number(svg.getAttribute('height'));
    const scale = Math.min(2, 16384 / width, 16384 / height, Math.sqrt(120e6 / (width * height)));
    if (!(scale >= 0.5)) throw new Error('the chart is too large for one picture; save it as SVG');
    const url = URL.createObjectURL(new Blob([svgText], { type: 'image/svg+xml' }));
    try {
      const img = new Image();
      img.src = url;
      await img.decode();
      const canvas = document.createElement('canvas');
      canvas.width = Math.round(width * scale);
      canvas.height = Math.round(height * scale);
      const ctx = canvas.getContext('2d');
      ctx.fillStyle = '#ffffff';
      ctx.fillRect(0, 0, canvas.width, canvas.height);
      ctx.drawImage(img, 0, 0, canvas.width, canvas.height);
      return await new Promise((resolve, reject) =>
        canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('the browser could not make the picture'))), 'image/png'));
    } finally {
      URL.revokeObjectURL(url);
    }
  }

  $('download-result').addEventListener('click', () => state.outputs &&
    download(state.outputs.result, state.outputs.names.result, 'text/plain'));
  $('download-best').addEventListener('click', () => state.outputs &&
    download(state.outputs.best, state.outputs.names.best, 'text/tab-separated-values'));
  $('download-report').addEventListener('click', () => state.outputs &&
    download(state.outputs.report, state.outputs.names.report, 'text/tab-separated-values'));
  $('download-chart').addEventListener('click', () => state.outputs &&
    download(state.outputs.chart, state.outputs.names.chart, 'image/svg+xml'));
  $('download-png').addEventListener('click', async () => {
    if (!state.outputs) return;
    const button = $('download-png');
    button.disabled = true;
    try {
      download(await chartPng(state.outputs.chart), state.outputs.names.png, 'image/png');
    } catch (e) {
      showErrors([`The chart could not be saved as PNG: ${e && e.message || e}`]);
    } finally {
      button.disabled = false;
    }
  });

  $('load-example').addEventListener('click', () => {
    Promise.all(['examples/reference.txt', 'examples/samples.txt'].map((u) => fetch(u).then((r) => r.text())))
      .then(([ref, smp]) => {
        $('reference').value = ref;
        $('samples').value = smp;
        setText('reference', ref, 'reference.txt');
        setText('samples', smp, 'samples.txt');
      });
  });

  // The option controls' labels and first values come from the library's table of
  // options: each control has the option's name as its id, and its label's first text
  // is the option's label. A box the browser kept filled (after a reload) keeps its
  // text.
  function applyOptionTable(options) {
    for (const o of options) {
      const control = $(o.name);
      const card = control && control.closest('.option');
      if (!card) continue;
      const name = card.querySelector('.name');
      if (name && o.label) {
        if (name.firstChild && name.firstChild.nodeType === Node.TEXT_NODE) name.firstChild.textContent = o.label;
        else name.prepend(o.label);
      }
      if (!o.default) continue;
      if (control.tagName === 'SELECT') {
        if ([...control.options].some((opt) => opt.value === o.default)) control.value = o.default;
      } else if (!control.value) {
        control.value = o.default;
      }
    }
  }

  // ---- start ----------------------------------------------------------------------

  state.inspector = newInspector();
  state.runner = newRunner();
  renderHead();
  updateRunButton();
  createTesmar().then((lib) => {
    // The delimiters the library takes, as the menus' choices.
    for (const id of ['refdelim', 'delim']) {
      const select = $(id);
      for (const d of lib.delimiters()) {
        const shown = d.delim === '\t' ? '' : d.delim === ' ' ? '' : ` ${d.delim}`;
        select.append(el('option', { value: d.keyword, text: d.keyword + shown }));
      }
    }
    applyOptionTable(lib.options());
    state.lib = lib;
    $('version').textContent = `tesmar ${lib.version()}`;
    // Text a browser kept in the boxes (after a reload) counts as pasted.
    for (const which of TABLES) if ($(which).value) setText(which, $(which).value);
    setStatus('idle', 'Ready: paste a reference and samples, then fit.');
    updateRunButton();
    render();
  }, (e) => {
    setStatus('error', 'The fitting engine could not be loaded');
    showErrors([`This browser could not load the WebAssembly engine: ${e && e.message || e}`]);
  });
})();
