"""The page in a real browser: pastes the shipped examples and generated tables into
the page, runs them through its hooks and compares the result file and the report
byte for byte with the command line's for the same inputs and options; then a bad
input, cancel, the confirmation of a run that would take hours, and screenshots.

Usage: browser_test.py --tesmar BUILD/tesmar --dist web/dist [--shots DIR]
Exit status 0 when everything passes."""

import argparse
import os
import random
import re
import subprocess
import sys
import tempfile
import time
import traceback
from xml.etree import ElementTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pagedriver  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DELIM_CHARS = {"tab": "\t", "comma": ",", "semicolon": ";", "space": " ", "colon": ":"}

NAMES = ["English", "Lithuanian", "Sardinian", "Armenian", "Greek", "Saudi", "Punjabi", "Han", "Yakut",
         "Karitiana", "Papuan", "Somali", "Basque", "Finnish", "Mordovian", "Iranian", "Bedouin", "Kalash",
         "Japanese", "Chukchi", "Mayan", "Yoruba", "Mbuti", "Tuscan", "Druze", "Uygur", "Hazara", "Daur",
         "Tu", "Xibo", "Oroqen", "Cambodian", "Dai", "Lahu", "Miao", "She", "Naxi", "Yi", "Mozabite",
         "Brahui", "Balochi", "Makrani", "Sindhi", "Pathan", "Burusho", "Adygei", "Russian", "French"]
SPACED = ["North Ossetian", "Basque French", "Han Chinese", "Česko", "Ελληνικά", "Tamil Nadu", "Sámi"]


def make_tables(rng, R, K, S, kind="admixture", spaced=False):
    """R reference populations and S samples of K components, each sample made from
    up to three populations plus noise. Values as text with 2 to 4 decimals."""
    names = list(NAMES)
    if spaced:
        names = SPACED + names
    names = names[:R] if R <= len(names) else names + [f"Pop{i}" for i in range(R - len(names))]
    if kind == "admixture":
        profiles = []
        for _ in range(R):
            w = [rng.random() ** 3 for _ in range(K)]
            t = sum(w)
            profiles.append([100 * x / t for x in w])
    else:
        profiles = [[rng.uniform(-0.08, 0.08) for _ in range(K)] for _ in range(R)]
    samples = []
    for s in range(S):
        pops = rng.sample(range(R), min(3, R))
        shares = [rng.random() for _ in pops]
        t = sum(shares)
        values = [sum(profiles[p][c] * w / t for p, w in zip(pops, shares)) for c in range(K)]
        noise = 0.5 if kind == "admixture" else 0.002
        values = [v + rng.uniform(-noise, noise) for v in values]
        if kind == "admixture":
            values = [max(v, 0) for v in values]
        samples.append((f"S{s + 1:03d}", values))
    return names, profiles, samples


def fmt_table(rows, delim, header, decimals, K, crlf=False, decimal_comma=False):
    d = DELIM_CHARS[delim]
    lines = []
    if header:
        lines.append(d.join(["Name"] + [f"K{c + 1}" for c in range(K)]))
    for name, values in rows:
        cells = [f"{v:.{decimals}f}" for v in values]
        if decimal_comma:
            cells = [c.replace(".", ",") for c in cells]
        lines.append(d.join([name] + cells))
    eol = "\r\n" if crlf else "\n"
    return eol.join(lines) + eol


def plain_tables(seed, R, K, S):
    """The reference and samples of make_tables (seeded with `seed`) as tab-separated
    text without header lines, two decimals."""
    names, profiles, samples = make_tables(random.Random(seed), R, K, S)
    return fmt_table(list(zip(names, profiles)), "tab", False, 2, K), fmt_table(samples, "tab", False, 2, K)


def generated_cases():
    """At least 20 cases: every delimiter, headers, CR LF, every choosebest, steps
    down to 0.01."""
    cases = []
    layouts = [
        # name, R, K, S, delim, refdelim, header, refheader, crlf, options, extra
        ("tab, headers, every triple", 8, 8, 6, "tab", None, True, True, False, {"step": "0.05"}, {}),
        ("comma, header, choosebest 1", 10, 10, 8, "comma", None, True, True, False, {"choosebest": "1", "step": "0.1"}, {}),
        ("semicolon, decimal commas, choosebest 2", 9, 9, 7, "semicolon", None, False, False, False,
         {"choosebest": "2", "step": "0.02"}, {"decimal_comma": True}),
        ("space, no header, choosebest 3, step 0.01", 7, 7, 9, "space", None, False, False, False,
         {"choosebest": "3", "step": "0.01"}, {}),
        ("colon, step 0.03", 6, 6, 5, "colon", None, True, False, False, {"step": "0.03"}, {}),
        ("CR LF, tab, headers", 8, 8, 6, "tab", None, True, True, True, {}, {}),
        ("CR LF, comma, choosebest 2, step 0.01", 9, 9, 5, "comma", None, False, True, True,
         {"choosebest": "2", "step": "0.01"}, {}),
        ("CR LF, semicolon, choosebest 1", 7, 7, 6, "semicolon", None, True, False, True, {"choosebest": "1"}, {}),
        ("PCA-like negatives, 25 dimensions, 30 populations", 30, 25, 12, "comma", None, True, True, False,
         {"choosebest": "1", "step": "0.05"}, {"kind": "pca", "decimals": 6}),
        ("no alternatives", 8, 8, 5, "tab", None, False, False, False, {"top": "0"}, {}),
        ("three alternatives, other band fractions", 9, 9, 6, "tab", None, True, True, False,
         {"top": "3", "a1": "0.3", "a2": "0", "a3": "1"}, {}),
        ("step 0.005, only the three closest", 8, 8, 4, "comma", None, False, False, False,
         {"choosebest": "3", "step": "0.005"}, {}),
        ("fewer populations and components than the sheet", 12, 12, 6, "tab", None, True, True, False,
         {"refpops": "9", "components": "10"}, {}),
        ("one sample, step 0.25", 5, 5, 1, "comma", None, True, True, False, {"step": "0.25", "a1": "0.05"}, {}),
        ("three populations, step 0.01", 3, 3, 4, "semicolon", None, False, True, False, {"step": "0.01"}, {}),
        ("many samples, choosebest 3", 10, 10, 60, "tab", None, True, True, False, {"choosebest": "3"}, {}),
        ("names with spaces and non-ASCII letters", 9, 9, 5, "tab", None, True, True, False, {}, {"spaced": True}),
        ("components apart from populations", 6, 11, 5, "comma", None, True, True, False, {"choosebest": "1"}, {}),
        ("headers set by hand, step 0.02", 8, 8, 5, "colon", None, True, True, False,
         {"header": "yes", "refheader": "yes", "delim": "colon", "refdelim": "colon", "step": "0.02"}, {}),
        ("choosebest 0, step 0.01", 6, 6, 4, "tab", None, False, False, False, {"step": "0.01"}, {}),
        ("choosebest 2, step 0.05, a3 0.5", 12, 12, 8, "space", None, True, True, False,
         {"choosebest": "2", "a3": "0.5"}, {}),
        ("reference CSV, samples tab-separated", 8, 8, 5, "tab", "comma", True, True, False, {}, {}),
        ("reference tab-separated, samples semicolons, CR LF", 8, 8, 5, "semicolon", "tab", False, True, True,
         {"choosebest": "1"}, {}),
    ]
    for i, (name, R, K, S, delim, refdelim, header, refheader, crlf, options, extra) in enumerate(layouts):
        rng = random.Random(1000 + i)
        kind = extra.get("kind", "admixture")
        names, profiles, samples = make_tables(rng, R, K, S, kind, extra.get("spaced", False))
        decimals = extra.get("decimals", rng.choice([2, 3, 4]))
        rd = refdelim or delim
        ref = fmt_table(list(zip(names, profiles)), rd, refheader, decimals, K, crlf, extra.get("decimal_comma", False))
        smp = fmt_table(samples, delim, header, decimals, K, crlf, extra.get("decimal_comma", False))
        cases.append({"name": name, "reference": ref, "samples": smp, "options": options,
                      "cli": {"delim": delim, "refdelim": rd, "header": header, "refheader": refheader,
                              "refpops": options.get("refpops", str(R)), "components": options.get("components", str(K))}})
    # Rows of individuals grouped into populations (-refgroup).
    rng = random.Random(2000)
    names, profiles, samples = make_tables(rng, 18, 10, 6)
    names = [f"{NAMES[i // 3]}:ind{i % 3 + 1}" for i in range(18)]
    cases.append({"name": "reference rows of individuals grouped by ':'",
                  "reference": fmt_table(list(zip(names, profiles)), "comma", True, 3, 10),
                  "samples": fmt_table(samples, "comma", True, 3, 10), "options": {"refgroup": ":", "top": "4"},
                  "needs": "-refgroup",
                  "cli": {"delim": "comma", "refdelim": "comma", "header": True, "refheader": True, "refpops": "18",
                          "components": "10"}})
    return cases


def shipped_cases():
    with open(os.path.join(ROOT, "examples", "reference.txt"), encoding="utf-8", newline="") as f:
        ref = f.read()
    with open(os.path.join(ROOT, "examples", "samples.txt"), encoding="utf-8", newline="") as f:
        smp = f.read()
    cli = {"delim": "tab", "refdelim": "tab", "header": True, "refheader": True, "refpops": "12", "components": "12"}
    cases = [{"name": "shipped example, defaults", "reference": ref, "samples": smp, "options": {}, "cli": cli},
             {"name": "shipped example, step 0.01, three alternatives", "reference": ref, "samples": smp,
              "options": {"step": "0.01", "top": "3"}, "cli": cli}]
    second = os.path.join(ROOT, "examples", "csv")
    if os.path.isdir(second):
        # The second shipped example: a CSV sheet with a header and 25 dimensions.
        files = sorted(os.listdir(second))
        refs = [f for f in files if "ref" in f.lower()]
        smps = [f for f in files if "sample" in f.lower()]
        if refs and smps:
            with open(os.path.join(second, refs[0]), encoding="utf-8", newline="") as f:
                r2 = f.read()
            with open(os.path.join(second, smps[0]), encoding="utf-8", newline="") as f:
                s2 = f.read()
            rows = sum(1 for line in r2.splitlines() if line.strip()) - 1
            cases.append({"name": "second shipped example (CSV, 25 dimensions)", "reference": r2, "samples": s2,
                          "options": {"components": "25"},
                          "cli": {"delim": "comma", "refdelim": "comma", "header": True, "refheader": True,
                                  "refpops": str(rows), "components": "25"}})
    return cases


class Cli:
    def __init__(self, binary, work):
        self.binary = binary
        self.work = work
        with open(binary, "rb") as f:
            self.text = f.read()
        self.has_refdelim = self.has("-refdelim")

    def has(self, option):
        return option.encode() in self.text

    def run(self, case):
        ref = os.path.join(self.work, "ref.txt")
        smp = os.path.join(self.work, "samples.txt")
        with open(ref, "w", encoding="utf-8", newline="") as f:
            f.write(case["reference"])
        with open(smp, "w", encoding="utf-8", newline="") as f:
            f.write(case["samples"])
        c, o = case["cli"], case["options"]
        args = [self.binary, "-file", smp, "-ref", ref, "-out", os.path.join(self.work, "out.txt"),
                "-report", os.path.join(self.work, "report.tsv"), "-best", os.path.join(self.work, "best.tsv"),
                "-svg", os.path.join(self.work, "chart.svg"),
                "-threads", "1", "-delim", c["delim"], "-header", "yes" if c["header"] else "no",
                "-refheader", "yes" if c["refheader"] else "no", "-refpops", c["refpops"],
                "-components", c["components"]]
        if c["refdelim"] != c["delim"]:
            args += ["-refdelim", c["refdelim"]]
        for key in ("step", "choosebest", "a1", "a2", "a3", "top", "refgroup", "sources", "metric", "penalty",
                    "require", "aggregate", "bootstrap", "seed", "level"):
            if key in o:
                args += [f"-{key}", o[key]]
        args += c.get("extra", [])
        run = subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        out = {"notes": [line[len("tesmar: "):] for line in run.stderr.decode().splitlines()
                         if line.startswith("tesmar: ")]}
        for key, name in (("result", "out.txt"), ("report", "report.tsv"), ("best", "best.tsv"),
                          ("chart", "chart.svg")):
            with open(os.path.join(self.work, name), encoding="utf-8", newline="") as f:
                out[key] = f.read()
        return out


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return f"at character {i}: page {a[max(0, i - 30):i + 30]!r} vs cli {b[max(0, i - 30):i + 30]!r}"
    return f"lengths {len(a)} (page) and {len(b)} (cli)"


class Suite:
    def __init__(self):
        self.failures = []
        self.passed = 0

    def check(self, name, ok, detail=""):
        if ok:
            self.passed += 1
            print(f"  ok    {name}")
        else:
            self.failures.append(f"{name}: {detail}")
            print(f"  FAIL  {name}: {detail}")


def compare_case(page, cli, suite, case, via_files=False, work=None):
    expected = cli.run(case)
    if via_files:
        rp, sp = os.path.join(work, "page-ref.txt"), os.path.join(work, "page-samples.txt")
        with open(rp, "w", encoding="utf-8", newline="") as f:
            f.write(case["reference"])
        with open(sp, "w", encoding="utf-8", newline="") as f:
            f.write(case["samples"])
        page.paste("", "")
        page.open_files(rp, sp)
    else:
        page.paste(case["reference"], case["samples"])
    page.set_options(**case["options"])
    got = page.run()
    label = case["name"] + (" (opened as files)" if via_files else "")
    if got["state"] != "done":
        suite.check(label, False, f"state {got['state']}: {got['errors']}")
        return
    suite.check(label + ": result file", got["result"] == expected["result"],
                first_difference(got["result"], expected["result"]))
    suite.check(label + ": report", got["report"] == expected["report"],
                first_difference(got["report"], expected["report"]))
    suite.check(label + ": best mixtures", got["best"] == expected["best"],
                first_difference(got["best"], expected["best"]))
    shown, drawn = chart_texts(page), svg_texts(expected["chart"])
    suite.check(label + ": chart (its texts)", shown == drawn, f"page {shown[:6]!r}... vs cli {drawn[:6]!r}...")
    return got, expected


def svg_texts(svg):
    """The texts of an SVG document's <text> elements, in document order."""
    root = ElementTree.fromstring(svg.encode("utf-8"))
    return ["".join(e.itertext()) for e in root.iter() if e.tag.endswith("}text") or e.tag == "text"]


def chart_texts(page):
    """The texts of the chart the page shows, in document order."""
    return page.js("return [...document.querySelectorAll('#chart svg text')].map((t) => t.textContent)")



# ---- checks of what a person sees -------------------------------------------------------

def table_colours_match_chart(page):
    """The colour and pattern of every population in the fits table, and the chart
    legend's for it: (mismatches, populations compared). The legend draws a pattern as
    a second rectangle filled with url(#tesmar-PATTERN-light|dark): white marks over a
    light colour, black over a dark one; the table, as classes pattern-PATTERN and
    marks-white or marks-black. The chart draws the best mixtures, so its legend holds
    every population of the table's best mixtures; a population only of band answers
    is not in it, and is not compared."""
    return page.js("""
        const hex = (c) => '#' + c.match(/\\d+/g).slice(0, 3).map((v) => Number(v).toString(16).padStart(2, '0')).join('');
        const legend = new Map();
        for (const g of document.querySelectorAll('#chart svg g.legend > g')) {
          const title = g.querySelector('title'), rects = g.querySelectorAll('rect');
          if (!title || !rects.length) continue;
          const fill = rects.length > 1 ? rects[1].getAttribute('fill') : '';
          const m = fill.match(/^url\\(#tesmar-(.+)-(light|dark)\\)$/);
          legend.set(title.textContent, [rects[0].getAttribute('fill'), m ? m[1] : 'none',
                                         m ? (m[2] === 'light' ? 'marks-white' : 'marks-black') : '']);
        }
        const bad = [];
        const seen = new Set();
        for (const e of document.querySelectorAll('#fits tbody tr.fit .entry')) {
          const name = e.querySelector('.pop').textContent;
          const swatch = e.querySelector('.swatch');
          const classes = [...swatch.classList];
          const pattern = (classes.find((c) => c.startsWith('pattern-')) || 'pattern-none').slice('pattern-'.length);
          const marks = classes.find((c) => c.startsWith('marks-')) || '';
          const shown = [hex(getComputedStyle(swatch).backgroundColor), pattern, marks];
          if (!legend.has(name) && !e.closest('td.mixture.best')) continue;
          seen.add(name);
          if (JSON.stringify(legend.get(name)) !== JSON.stringify(shown)) {
            bad.push(`${name}: table ${shown}, chart ${legend.get(name)}`);
          }
        }
        return [bad, seen.size];""")


def check_records(page, cli, suite, work):
    """Names are shown as they are (from the fits' records, not from the report's
    spreadsheet quoting), and the table's colours are the chart's."""
    rng = random.Random(41)
    names, profiles, samples = make_tables(rng, 8, 8, 6)
    names[2] = 'Han "north"'
    names[5] = "'=Pop"
    special = ["'=1+1_s", 'He said "hi"', "=SUM(A1:A2)", "+tail", "@at", "-minus"]
    samples = [(n, v) for n, (_, v) in zip(special, samples)]
    case = {"name": "names a spreadsheet would read as formulas, and double quotes",
            "reference": fmt_table(list(zip(names, profiles)), "tab", True, 3, 8),
            "samples": fmt_table(samples, "tab", True, 3, 8), "options": {"top": "8"},
            "cli": {"delim": "tab", "refdelim": "tab", "header": True, "refheader": True, "refpops": "8",
                    "components": "8"}}
    compare_case(page, cli, suite, case)
    shown = page.js("return [...document.querySelectorAll('#fits tbody tr.fit td.sample')].map((t) => t.textContent)")
    suite.check("sample names are shown as they are ('=1+1_s, a double quote)", shown == special,
                f"{shown!r}")
    report = page.js("return document.getElementById('report-file').textContent")
    suite.check("while the report writes them for spreadsheets, as the command line does",
                "\"He said \"\"hi\"\"\"" in report and "'=SUM(A1:A2)" in report and "\"Han \"\"north\"\"\"" in report,
                report[:300])
    # Every population name of the alternatives, as the reference has it.
    page.js("for (const tr of document.querySelectorAll('#fits tbody tr.fit')) tr.click()")
    pops = set(page.js("return [...document.querySelectorAll('#fits tr.detail .cols > div:first-child table.alt"
                       " td:nth-child(2)')].map((t) => t.textContent)"))
    suite.check("population names in the alternatives are the reference's",
                'Han "north"' in pops and "'=Pop" in pops and pops <= set(names), f"{sorted(pops)!r}")
    bad, compared = table_colours_match_chart(page)
    suite.check("the table's colours and patterns are the chart's", compared > 0 and not bad, f"{bad}")


def check_delimiter_lines(page, suite):
    """A line of only delimiters, such as ",,,,", counts as the library counts it: a
    population of a tab-separated sheet, nothing in a comma-separated one."""
    names, profiles, samples = make_tables(random.Random(45), 6, 6, 3)
    smp = fmt_table(samples, "tab", False, 2, 6)
    for delim, populations in (("tab", 7), ("comma", 6)):
        page.paste(fmt_table(list(zip(names, profiles)), delim, False, 2, 6) + ",,,,\n", smp)
        page.set_options()
        page.wait(lambda: page.table_state("reference") == "ready" and
                  "populations" in page.js("return document.getElementById('reference-detected').textContent"),
                  30, "the counts")
        shown = page.js("return document.getElementById('reference-detected').textContent")
        suite.check(f"a line ',,,,' in a {delim}-separated sheet: {populations} populations, as the library reads it",
                    f"{populations} populations" in shown, shown)


def check_stale_results(page, suite, good_ref, good_smp):
    """After an error the results are marked as not matching the inputs, and the bar is
    empty; a good run clears the mark; a changed option sets it."""
    page.paste(good_ref, good_smp)
    page.set_options()
    got = page.run()
    fresh = page.js("return document.getElementById('output').dataset.stale")
    suite.check("a run's results match its inputs", got["state"] == "done" and fresh == "false", fresh)
    page.set_options(step="0")
    got = page.run()
    stale = page.js("""const o = document.getElementById('output'), s = document.getElementById('stale');
        return [o.dataset.stale, s.hidden, s.textContent, document.getElementById('progress-bar').style.width,
                o.hidden]""")
    suite.check("after an error, earlier results are marked as not matching the inputs",
                got["state"] == "error" and stale[0] == "true" and not stale[1] and "earlier run" in stale[2]
                and not stale[4], f"{got['state']}: {stale!r}")
    suite.check("after an error, the progress bar is empty", stale[3] in ("0%", "0px"), stale[3])
    page.set_options()
    got = page.run()
    fresh = page.js("return [document.getElementById('output').dataset.stale, document.getElementById('stale').hidden]")
    suite.check("a good run clears the mark", got["state"] == "done" and fresh == ["false", True], f"{fresh!r}")
    page.set_options(top="3")
    changed = page.js("return [document.getElementById('output').dataset.stale, document.getElementById('stale').textContent]")
    suite.check("a changed option marks the results as not matching", changed[0] == "true" and "changed" in changed[1],
                f"{changed!r}")


def check_quick_click(page, cli, suite, work):
    """A click on "Fit samples" in the same moment as a paste or a file drop fits the new
    table: the click waits for the table to be read."""
    rng = random.Random(51)
    names, profiles, samples = make_tables(rng, 8, 8, 9)
    ref = fmt_table(list(zip(names, profiles)), "comma", True, 3, 8)
    first = fmt_table(samples[:4], "comma", True, 3, 8)
    second = fmt_table(samples[4:], "comma", True, 3, 8)
    cli_opts = {"delim": "comma", "refdelim": "comma", "header": True, "refheader": True, "refpops": "8",
                "components": "8"}
    page.paste(ref, first)
    page.set_options()
    page.run()
    # Each way of giving the samples, then a click on the run button at once.
    put_by = [
        ("a paste", "pasted", second, """
        const a = document.getElementById('samples');
        a.value = arguments[0];
        a.dispatchEvent(new Event('input', {bubbles: true}));"""),
        ("a file drop", "dropped", fmt_table(samples[1:7], "comma", True, 3, 8), """
        const dt = new DataTransfer();
        dt.items.add(new File([arguments[0]], 'dropped samples.csv', {type: 'text/csv'}));
        document.getElementById('samples').dispatchEvent(
          new DragEvent('drop', {dataTransfer: dt, bubbles: true, cancelable: true}));"""),
    ]
    for how, given, text, put in put_by:
        expected = cli.run({"reference": ref, "samples": text, "options": {}, "cli": cli_opts})
        page.js(put + """
        document.getElementById('status').dataset.state = 'idle';
        document.getElementById('run').click();""", text)
        page.wait(lambda: page.state() in ("done", "error"), 120, "the run")
        result = page.js("return document.getElementById('result-file').textContent")
        suite.check(f"a click right after {how} fits the {given} samples",
                    result == expected["result"], first_difference(result, expected["result"]))


def check_downloads(page, driver, suite, work):
    """Downloads are named after the sample file; the chart is saved as SVG and PNG."""
    folder = os.path.join(work, "downloads")
    os.makedirs(folder, exist_ok=True)
    driver.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": folder})
    names, profiles, samples = make_tables(random.Random(61), 14, 10, 5)
    rp, sp = os.path.join(work, "forum sheet.csv"), os.path.join(work, "my samples.csv")
    with open(rp, "w", encoding="utf-8", newline="") as f:
        f.write(fmt_table(list(zip(names, profiles)), "comma", True, 3, 10))
    with open(sp, "w", encoding="utf-8", newline="") as f:
        f.write(fmt_table(samples, "comma", True, 3, 10))
    page.paste("", "")
    page.open_files(rp, sp)
    page.set_options()
    got = page.run()
    want = {"download-result": "my samples.csv.out", "download-best": "my samples.csv.best.tsv",
            "download-report": "my samples.csv.report.tsv",
            "download-chart": "my samples.csv.svg", "download-png": "my samples.csv.png"}
    for button, name in want.items():
        page.click(button)
        path = os.path.join(folder, name)
        try:
            page.wait(lambda: os.path.exists(path) and os.path.getsize(path) > 0 and
                      not os.path.exists(path + ".crdownload"), 30, f"{name} to be saved")
        except TimeoutError:
            pass
    saved = sorted(os.listdir(folder))
    suite.check("downloads are named after the sample file", got["state"] == "done" and
                all(n in saved for n in want.values()), f"{saved!r}")
    if os.path.exists(os.path.join(folder, want["download-result"])):
        with open(os.path.join(folder, want["download-result"]), encoding="utf-8", newline="") as f:
            suite.check("the saved result file is the one shown", f.read() == got["result"])
    if os.path.exists(os.path.join(folder, want["download-best"])):
        with open(os.path.join(folder, want["download-best"]), encoding="utf-8", newline="") as f:
            suite.check("the saved table of best mixtures is the one shown", f.read() == got["best"])
    png = os.path.join(folder, want["download-png"])
    ok, detail = False, "not saved"
    if os.path.exists(png):
        with open(png, "rb") as f:
            head = f.read(24)
        width, height = int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")
        svg_size = page.js("const s = document.querySelector('#chart svg');"
                           " return [Number(s.getAttribute('width')), Number(s.getAttribute('height'))]")
        ok = head[:8] == b"\x89PNG\r\n\x1a\n" and abs(width - 2 * svg_size[0]) <= 1 and abs(height - 2 * svg_size[1]) <= 1
        detail = f"{head[:8]!r}, {width}x{height} for a chart of {svg_size}"
    suite.check("the chart is saved as a PNG picture at twice its size", ok, detail)
    driver.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "default"})


def best_rows(best_tsv):
    """The rows of a table of best mixtures: (sample, [(population, share)], score text,
    result-line score text)."""
    rows = []
    lines = best_tsv.splitlines()
    header = lines[0].split("\t") if lines else []
    for line in lines[1:]:
        cells = line.split("\t")
        score = header.index("score")
        pairs = cells[1:score]
        mix = [(pairs[i], float(pairs[i + 1])) for i in range(0, len(pairs), 2) if pairs[i]]
        rows.append((cells[0], mix, cells[score], cells[header.index("result_line_score")]))
    return rows


def close_calls(best_tsv):
    """Per row of a table of best mixtures, whether its runner-up makes a close call."""
    lines = best_tsv.splitlines()
    column = lines[0].split("\t").index("close_call")
    return [line.split("\t")[column] == "yes" for line in lines[1:]]


def shown_mixtures(page, which):
    """Per row of the fits table, the mixture a column group shows ('best' or 'band'):
    ([(population, percentage)], score text)."""
    return page.js("""
        return [...document.querySelectorAll('#fits tbody tr.fit')].map((tr) => [
          [...tr.querySelectorAll('td.mixture.' + arguments[0] + ' .entry')].map((e) =>
            [e.querySelector('.pop').textContent, parseFloat(e.querySelector('.pct').textContent)]),
          tr.querySelector('td.score.' + arguments[0]).firstChild ?
            tr.querySelector('td.score.' + arguments[0]).firstChild.textContent : '']);""", which)


def same_mixtures(shown, rows):
    """Whether the table's best-mixture cells hold the table of best mixtures' rows: the
    same populations in the same order (largest share first), the shares as percentages
    with one decimal, the same score."""
    if len(shown) != len(rows):
        return False, f"{len(shown)} rows shown, {len(rows)} in the table"
    for (entries, score), (sample, mix, best_score, _) in zip(shown, rows):
        if [n for n, _ in entries] != [n for n, _ in mix] or score != best_score or \
                any(abs(p - 100 * s) > 0.051 for (_, p), (_, s) in zip(entries, mix)):
            return False, f"{sample}: shown {entries} {score}, table {mix} {best_score}"
    return True, ""


def check_best_first(page, cli, suite):
    """The page leads with the best mixture: the fits table's first group of columns is
    each sample's best mixture (as the table of best mixtures holds it), the band
    answer (result line) beside it, the chart draws the best mixtures, and the notes
    that end the run are the command line's, in the page's words."""
    case = shipped_cases()[0]
    got, expected = compare_case(page, cli, suite, dict(case, name="the best mixture first"))
    groups = page.js("return [...document.querySelectorAll('#fits thead tr.groups th')].map((t) => t.textContent)")
    suite.check("the fits table's first group is the best mixture, the band answer (result line) beside it",
                groups == ["", "Best mixture", "Band answer (result line)"], f"{groups!r}")
    rows = best_rows(expected["best"])
    ok, detail = same_mixtures(shown_mixtures(page, "best"), rows)
    suite.check("every sample's best mixture is shown largest share first, with its score, as -best writes it",
                ok, detail)
    badges = page.js("""
        return [...document.querySelectorAll('#fits tbody tr.fit')].map((tr) =>
          tr.querySelector('td.score.best .close-call') !== null);""")
    suite.check("a close call badge beside exactly the best mixtures whose runner-up -best marks a close call",
                badges == close_calls(expected["best"]), f"{badges!r}")
    band = [score for _, score in shown_mixtures(page, "band")]
    suite.check("beside it the band answer's score, the result line's",
                band == [r[3] for r in rows] and len(band) == 30, f"{band[:4]!r}")
    texts = chart_texts(page)
    suite.check("the chart draws the best mixtures", bool(texts) and texts[0] == "Best mixtures of 30 samples",
                f"{texts[:1]!r}")
    notes = page.js("return [...document.querySelectorAll('#summary-notes li')].map((l) => l.textContent)")
    want = [n[len("note: "):].replace("(-best)", "(the \u201cBest mixture\u201d column)") for n in expected["notes"]
            if n.startswith("note: for ")]
    want = [n[0].upper() + n[1:] for n in want]
    suite.check("the run's closing notes, with the count of band answers above 1.5 times the best mixture",
                notes == want and any("1.5 times the best mixture" in n for n in notes), f"{notes!r} vs {want!r}")
    which = page.js("const w = document.getElementById('which'); return [w.textContent, w.offsetParent !== null]")
    suite.check("the page says which answer to read and why the two differ",
                which[1] and "Read the best mixture first" in which[0] and "band answer (result line)" in which[0],
                f"{which!r}")


def check_sources(page, cli, suite):
    """The "Sources" control reaches the library as -sources: the table of best
    mixtures and the report are the command line's for -sources 4 and all, and the
    fits table shows as many populations as each best mixture holds."""
    rng = random.Random(81)
    names, profiles, samples = make_tables(rng, 10, 8, 6)
    base = {"reference": fmt_table(list(zip(names, profiles)), "tab", True, 3, 8),
            "samples": fmt_table(samples, "tab", True, 3, 8),
            "cli": {"delim": "tab", "refdelim": "tab", "header": True, "refheader": True, "refpops": "10",
                    "components": "8"}}
    for sources in ("1", "4", "all"):
        got, expected = compare_case(page, cli, suite, dict(base, name=f"sources {sources}",
                                                            options={"sources": sources}))
        rows = best_rows(expected["best"])
        ok, detail = same_mixtures(shown_mixtures(page, "best"), rows)
        most = max(len(mix) for _, mix, _, _ in rows)
        wanted = {"1": most == 1, "4": most == 4, "all": most > 3}[sources]
        suite.check(f"sources {sources}: the table shows as many populations as each best mixture holds "
                    f"(up to {most})", ok and wanted, detail or f"up to {most}")
    page.js("const s = document.getElementById('sources'); s.value = 'more';"
            " s.dispatchEvent(new Event('change', {bubbles: true}));")
    shown = page.js("return !document.getElementById('sources-count').hidden")
    suite.check("\u201cmore\u2026\u201d asks for the number of sources", shown, str(shown))
    page.set_options(sources="11")
    got = page.run()
    suite.check("more sources than populations: the library's message, naming the control",
                got["state"] == "error" and "\u201cSources\u201d" in got["errors"] and "10 populations" in got["errors"],
                f"{got['state']}: {got['errors']!r}")


def copied_text(page, button):
    """The text the button puts on the clipboard (the page's clipboard replaced by a
    catcher), or None when nothing came within five seconds."""
    page.js("window.__copied = null;"
            " navigator.clipboard.writeText = (t) => { window.__copied = t; return Promise.resolve(); };"
            " document.getElementById(arguments[0]).click()", button)
    try:
        return page.wait(lambda: page.js("return window.__copied"), 5, "the copy")
    except Exception:  # noqa: BLE001 - reported by the caller's check
        return None


def shown_average(page):
    """The fits table's average row: [(population, percentage)], or None without one."""
    return page.js("""
        const tr = document.querySelector('#fits tfoot tr.average');
        if (!tr) return null;
        return [...tr.querySelectorAll('td.mixture.best .entry')].map((e) =>
          [e.querySelector('.pop').textContent, parseFloat(e.querySelector('.pct').textContent)]);""")


def best_table_cells(page):
    """The cells of the Best mixtures tab's table, row by row (the average row last)."""
    return page.js("""
        return [...document.querySelectorAll('#best-table tbody tr, #best-table tfoot tr')].map((tr) =>
          [...tr.cells].map((td) => td.textContent));""")


def check_average_and_copy(page, cli, suite):
    """With more than one sample the fits table ends with the average row of
    -average yes (checked against the means of the command line's own rows too); Copy
    as TSV gives the command line's table of best mixtures with that row; the Best
    mixtures tab is a table of the same rows with the distance, names cut with an
    ellipsis rather than broken; one sample has no average row."""
    case = dict(shipped_cases()[0], name="the average row")
    got, expected = compare_case(page, cli, suite, case)
    averaged = cli.run(dict(case, cli=dict(case["cli"], extra=["-average", "yes"])))
    rows = best_rows(expected["best"])
    cli_average = averaged["best"].splitlines()[-1].split("\t")
    suite.check("-average yes ends the command line's table with the average row",
                cli_average[0] == "average" and averaged["best"].startswith(expected["best"]), f"{cli_average!r}")
    # The mean of each population's share over the 30 best mixtures, from the rows.
    sums = {}
    for _, mix, _, _ in rows:
        for name, share in mix:
            sums[name] = sums.get(name, 0.0) + share
    means = {name: total / len(rows) for name, total in sums.items()}
    shown = shown_average(page)
    suite.check("the fits table ends with an average row of every population's mean share, largest first",
                shown is not None and sorted(n for n, _ in shown) == sorted(means)
                and all(abs(p - 100 * means[n]) <= 0.051 for n, p in shown)
                and all(a[1] >= b[1] for a, b in zip(shown, shown[1:])),
                f"shown {shown!r}, means of the rows {means!r}")
    pairs = [(cli_average[i], float(cli_average[i + 1])) for i in range(1, len(cli_average) - 3, 2) if cli_average[i]]
    suite.check("its first populations and shares are the command line's average row",
                shown is not None and [n for n, _ in shown[:len(pairs)]] == [n for n, _ in pairs]
                and all(abs(p - 100 * s) <= 0.051 for (_, p), (_, s) in zip(shown, pairs)),
                f"shown {shown!r}, command line {pairs!r}")
    for button in ("copy-fits", "copy-best"):
        text = copied_text(page, button)
        suite.check(f"{button}: the copied text is the command line's -best table with -average yes",
                    text == averaged["best"], first_difference(text or "", averaged["best"]))
    label = page.js("return document.getElementById('copy-best').textContent")
    suite.check("the button says what it copied", label == "Copied 31 rows", repr(label))
    text = copied_text(page, "copy-report")
    suite.check("copy-report: the copied text is the command line's report", text == expected["report"],
                first_difference(text or "", expected["report"]))
    # The result lines as a table: each line's fields by its labels (the names here
    # hold no space).
    table = ["sample\tfractP1\tfractPcount1\tpop1\tshare1\tpop2\tshare2\tpop3\tshare3\tscore\tfractP2\tfractPcount2"]
    for line in expected["result"].splitlines():
        sample, rest = line.split("  fractP1: ", 1)
        t = rest.split(" ")
        assert t[1] == "fractPcount1:" and t[9] == "score:" and t[11] == "fractP2:" and t[13] == "fractPcount2:", line
        table.append("\t".join([sample, t[0], t[2]] + t[3:9] + [t[10], t[12], t[14]]))
    want = "\n".join(table) + "\n"
    text = copied_text(page, "copy-result")
    suite.check("copy-result: the result lines as a table with a header line, one column per field",
                text == want, first_difference(text or "", want))
    label = page.js("return document.getElementById('copy-result').textContent")
    suite.check("the result's button says what it copied", label == "Copied 30 rows", repr(label))

    page.js("document.querySelector('.tabs button[data-tab=best]').click()")
    cells = best_table_cells(page)
    # (the fits table's sample cells are measured with the tab's cells: both shown)
    page.js("document.querySelector('.tab-panel[data-panel=fits]').hidden = false")
    head = page.js("return [...document.querySelectorAll('#best-table thead th')].map((t) => t.textContent)")
    suite.check("the Best mixtures tab is a table with the distance column",
                head[-3:] == ["Score", "Distance", "Result line score"] and len(cells) == 31, f"{head!r}, {len(cells)} rows")
    want = []
    # The command line's columns up to the result line's score, by the header (the
    # runner-up's columns follow; the tab does not show them).
    best_lines = averaged["best"].splitlines()
    upto = best_lines[0].split("\t").index("result_line_score") + 1
    for line in best_lines[1:]:
        c = line.split("\t")[:upto]
        pops = [(c[i], c[i + 1]) for i in range(1, len(c) - 3, 2) if c[i]]
        want.append((c[0], [p for p, _ in pops], c[-3:]))
    have = [(c[0], [x for x in c[1:-3:2] if x], c[-3:]) for c in cells]
    suite.check("its rows hold the command line's samples, populations, score, distance and result line score",
                have == want, f"{have[:2]!r} vs {want[:2]!r}")
    shares_ok = all(abs(float(c[2 * k + 2].rstrip(" %")) - 100 * s) <= 0.051
                    for c, (_, mix, _, _) in zip(cells, rows) for k, (_, s) in enumerate(mix))
    suite.check("its shares are the rows' shares as percentages", shares_ok, f"{cells[:2]!r}")
    names = page.js("""
        return [...document.querySelectorAll('#best-table td.name, #fits tbody td.sample')].map((td) => {
          const s = getComputedStyle(td);
          return [td.title === td.textContent, s.whiteSpace, s.textOverflow, td.scrollHeight <= td.clientHeight + 2];
        });""")
    suite.check("names are never broken: one line, cut with an ellipsis, the whole name on hover",
                bool(names) and all(n == [True, "nowrap", "ellipsis", True] for n in names),
                f"{[n for n in names if n != [True, 'nowrap', 'ellipsis', True]][:3]!r}")
    page.js("document.querySelector('.tabs button[data-tab=fits]').click()")

    one = dict(case, name="one sample, no average row",
               samples="".join(case["samples"].splitlines(keepends=True)[:2]))
    got, expected = compare_case(page, cli, suite, one)
    suite.check("one sample: no average row", shown_average(page) is None, repr(shown_average(page)))
    text = copied_text(page, "copy-fits")
    suite.check("one sample: the copied text is the command line's -best table", text == expected["best"],
                first_difference(text or "", expected["best"]))


def check_metric(page, cli, suite):
    """The metric control reaches the library as -metric: with Euclidean distance every
    output is the command line's -metric euclidean, and its table of best mixtures is
    not the L1 one (the control changed the answer)."""
    rng = random.Random(83)
    names, profiles, samples = make_tables(rng, 10, 8, 12)
    base = {"reference": fmt_table(list(zip(names, profiles)), "tab", True, 3, 8),
            "samples": fmt_table(samples, "tab", True, 3, 8),
            "cli": {"delim": "tab", "refdelim": "tab", "header": True, "refheader": True, "refpops": "10",
                    "components": "8"}}
    _, euclidean = compare_case(page, cli, suite, dict(base, name="metric euclidean", options={"metric": "euclidean"}))
    shown = best_rows(euclidean["best"])
    ok, detail = same_mixtures(shown_mixtures(page, "best"), shown)
    suite.check("metric euclidean: the fits table shows the command line's best mixtures", ok, detail)
    _, l1 = compare_case(page, cli, suite, dict(base, name="metric l1", options={"metric": "l1"}))
    suite.check("the Euclidean best mixtures are not the L1 ones", [r[1] for r in best_rows(l1["best"])] !=
                [r[1] for r in shown], "the same mixtures for both metrics")
    # The penalty and the bounds reach the library too: every output is the command
    # line's with the same options.
    _, penalised = compare_case(page, cli, suite, dict(base, name="penalty 0.5", options={"penalty": "0.5"}))
    suite.check("penalty 0.5: the table of best mixtures ends with the penalised objective",
                penalised["best"].split("\n")[0].endswith("\tobjective"), penalised["best"][:200])
    compare_case(page, cli, suite, dict(base, name="require", options={"require": names[0] + ">=0.2"}))


def check_grouping(page, cli, suite, shots=None):
    """A sheet of Population:individual rows without grouping: the library's note, and
    one click that sets "Group reference rows" to ':'; then the note of how many rows
    became how many populations, and the command line's results with -refgroup ':'."""
    case = [c for c in generated_cases() if c.get("needs") == "-refgroup"][0]
    page.open()
    page.paste(case["reference"], case["samples"])
    page.set_options()
    page.wait(lambda: page.js("return !document.getElementById('grouping-offer').hidden"), 30, "the offer to group")
    shown = page.js("""return [document.getElementById('grouping-text').textContent,
                              [...document.querySelectorAll('#reference-notes li')].map((l) => l.textContent)]""")
    suite.check("a Pop:ID sheet: the library's note names the option, and the page offers to group it",
                "6 populations" in shown[0] and "18 rows" in shown[0] and
                any("Population:individual" in n and "\u201cGroup reference rows\u201d set to colon" in n
                    for n in shown[1]), f"{shown!r}")
    if shots:
        page.screenshot(os.path.join(shots, "page-grouping-offer.png"))
    page.click("group-rows")
    page.wait(lambda: any("rows became" in n for n in page.js(
        "return [...document.querySelectorAll('#reference-notes li')].map((l) => l.textContent)")), 30,
        "the note on the grouping")
    after = page.js("""return [document.getElementById('refgroup').value,
                              [...document.querySelectorAll('#reference-notes li')].map((l) => l.textContent),
                              document.getElementById('grouping-offer').hidden]""")
    suite.check("one click sets \u201cGroup reference rows\u201d to ':'; the notes say 18 rows became 6 populations",
                after[0] == ":" and any("18 rows became 6 populations" in n for n in after[1]) and after[2],
                f"{after!r}")
    got = page.run()
    expected = cli.run(dict(case, options={"refgroup": ":"}))
    suite.check("the grouped run is the command line's with -refgroup ':'",
                got["state"] == "done" and got["result"] == expected["result"] and got["best"] == expected["best"],
                f"{got['state']}: {got['errors']} {first_difference(got['result'], expected['result'])}")
    # The same rows fitted one by one and summed by population: every output is the
    # command line's with -aggregate ':', and the table of best mixtures shows the people.
    compared = compare_case(page, cli, suite, dict(case, name="aggregate ':'", options={"aggregate": ":"}))
    if compared is None:
        return
    summed = compared[0]
    people = page.js("return [...document.querySelectorAll('#best-table td.people')].map((t) => t.textContent)")
    suite.check("-aggregate: the best mixtures' people on the page", bool(people) and all(" of " in p for p in people),
                f"{people!r}")
    suite.check("-aggregate: the table of best mixtures ends with people", summed["best"].split("\n")[0].endswith(
        "\tpeople"), summed["best"][:200])


def check_intervals(page, cli, suite, shots=None):
    """-bootstrap on the shipped sheet of people (examples/hgdp), grouped: the page's
    report (with its fit_test rows), table of best mixtures (fit_percentile) and chart
    (with its whiskers) are the command line's; every best mixture's bars carry
    whiskers, its score the fit test as the table's fit_percentile says, an opened
    sample lists its intervals, and the estimate counts the replicates. A reference of
    averages gets the library's note, once, and no whisker."""
    hgdp = os.path.join(ROOT, "examples", "hgdp")
    ref_text = open(os.path.join(hgdp, "reference.csv"), encoding="utf-8").read()
    smp_text = open(os.path.join(hgdp, "samples.csv"), encoding="utf-8").read()
    cli_case = {"delim": "comma", "refdelim": "comma", "header": True, "refheader": True, "refpops": "all",
                "components": "25"}
    # Every triple of the 79 populations and 50 replicates: minutes in a browser; the
    # three closest populations' triple keeps the check short.
    options = {"refgroup": ":", "bootstrap": "50", "seed": "7", "choosebest": "3"}
    page.open()
    page.paste(ref_text, smp_text)
    page.set_options(**dict(options, bootstrap=""))
    page.wait(lambda: page.js("return document.getElementById('estimate').dataset.rows") == "12", 60,
              "the estimate")
    plain = float(page.js("return document.getElementById('estimate').dataset.cost"))
    page.set_options(**options)
    page.wait(lambda: "50 replicates" in page.js("return document.getElementById('estimate').textContent"), 60,
              "the estimate with replicates")
    more = float(page.js("return document.getElementById('estimate').dataset.cost"))
    suite.check("the estimate counts the replicates", more > 10 * plain, f"{plain} without, {more} with")
    got, expected = compare_case(page, cli, suite, {"name": "-bootstrap 50 on examples/hgdp", "reference": ref_text,
                                                    "samples": smp_text, "options": options, "cli": cli_case})
    report = [line.split("\t") for line in expected["report"].splitlines()]
    score = report[0].index("score")
    tests = {r[0]: r[score] for r in report[1:] if r[1] == "fit_test"}
    best = [line.split("\t") for line in expected["best"].splitlines()]
    column = best[0].index("fit_percentile")
    percentiles = {r[0]: r[column] for r in best[1:]}
    suite.check("the report's fit_test rows hold the table's fit_percentile", tests == percentiles and len(tests) == 12,
                f"{tests} vs {percentiles}")
    whiskers = expected["chart"].count('<g class="whisker">')
    shown = page.js("""return [document.querySelectorAll('#chart g.whisker').length,
        [...document.querySelectorAll('#fits tbody tr.fit')].map((tr) => [
          tr.querySelector('td.sample').textContent, tr.querySelectorAll('td.best i.whisker').length,
          (tr.querySelector('td.score.best .fit-test') || {}).textContent || ''])]""")
    suite.check("the page's chart has the command line's whiskers", whiskers > 12 and shown[0] == whiskers,
                f"page {shown[0]}, cli {whiskers}")
    suite.check("every best mixture's bars carry whiskers, and its score the fit test",
                all(n > 0 and text.startswith(f"fit test: {percentiles[name]} %") for name, n, text in shown[1]),
                f"{shown[1]}")
    page.js("document.querySelector('#fits tbody tr.fit').click()")
    rows = page.js("return [...document.querySelectorAll('tr.detail table.intervals tr')].slice(1)"
                   ".map((tr) => tr.textContent)")
    suite.check("an opened sample lists its intervals", len(rows) >= 2 and all("\u2013" in r for r in rows), f"{rows}")
    if shots:
        page.screenshot(os.path.join(shots, "page-intervals.png"))
        page.js("document.querySelector('.tabs button[data-tab=chart]').click()")
        page.screenshot(os.path.join(shots, "page-intervals-chart.png"))

    # A sample far from every population fits worse than every person of the reference:
    # its score says so, as the command line's closing note does.
    far = smp_text.splitlines()[0] + "\nFar," + ",".join(["0.5"] * 25) + "\n"
    page.paste(ref_text, far)
    page.set_options(**dict(options, bootstrap="5"))
    got = page.run()
    shown = page.js("return (document.querySelector('#fits td.score.best .fit-test.poor') || {}).textContent || ''")
    suite.check("a sample that fits worse than 99 % of the reference's people: the note under its score",
                got["state"] == "done" and shown == "fit test: 0 %: fits worse than 99 % of the reference's people: "
                "its sources are missing something", f"{got['state']}: {shown!r}")

    # A reference of population averages: the note, once, and no whisker.
    case = shipped_cases()[0]
    page.open()
    page.paste(case["reference"], case["samples"])
    page.set_options(bootstrap="20")
    got = page.run()
    notes = page.js("return [...document.querySelectorAll('li')].map((l) => l.textContent)")
    said = [n for n in notes if "only population averages" in n]
    suite.check("a reference of averages: one note says so and what makes intervals possible",
                got["state"] == "done" and len(said) == 1 and "Population:Individual" in said[0] and
                page.js("return document.querySelectorAll('i.whisker, #chart g.whisker').length") == 0,
                f"{got['state']}: {said}")


def check_grouping_counts(page, cli, suite, shots=None):
    """The shipped sheet of individuals (1,340 rows): the offer to group comes with the
    reference alone and states the counts (taken here from the names); after grouping
    the reference line says the rows and the populations they became. Rows named by
    categories of populations get no offer. With -sources all over the 79 populations
    the page's chart is the command line's, its small shares drawn as "other"."""
    hgdp = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "hgdp")
    ref_text = open(os.path.join(hgdp, "reference.csv"), encoding="utf-8").read()
    smp_text = open(os.path.join(hgdp, "samples.csv"), encoding="utf-8").read()
    sizes = {}
    for line in ref_text.splitlines()[1:]:
        name = line.split(",", 1)[0]
        sizes[name.split(":", 1)[0]] = sizes.get(name.split(":", 1)[0], 0) + 1
    rows, pops = sum(sizes.values()), len(sizes)
    want = (f"{rows:,} rows \u2192 {pops} populations, {min(sizes.values())}\u2013{max(sizes.values())} rows each")
    page.open()
    page.paste(ref_text, "")
    page.set_options()
    page.wait(lambda: page.js("return !document.getElementById('grouping-offer').hidden"), 60,
              "the offer to group, without samples")
    text = page.js("return document.getElementById('grouping-text').textContent")
    suite.check("the reference alone: the offer to group states the counts", want in text, f"{text!r}, want {want!r}")
    page.click("group-rows")
    line = f"{rows:,} rows \u2192 {pops} populations"
    page.wait(lambda: line in page.js("return document.getElementById('reference-detected').textContent"), 60,
              "the grouped count on the reference line")
    suite.check("after grouping the reference line says the grouped count", True)

    page.paste(ref_text, smp_text)
    page.set_options(refgroup=":", sources="all")
    got = page.run(timeout=900)
    if got["state"] == "confirm":  # a long run waits for a yes
        page.click("confirm-run")
        page.wait(lambda: page.state() in ("done", "error"), 900, "the confirmed run")
        got = dict(got, state=page.state(), errors=page.js("return document.getElementById('errors').textContent"),
                   result=page.js("return document.getElementById('result-file').textContent"))
    expected = cli.run({"reference": ref_text, "samples": smp_text, "options": {"refgroup": ":", "sources": "all"},
                        "cli": {"delim": "comma", "refdelim": "comma", "header": True, "refheader": True,
                                "refpops": "all", "components": "25"}})
    line = f"{rows:,} rows \u2192 {pops} populations"
    try:
        page.wait(lambda: line in page.js("return document.getElementById('reference-detected').textContent"), 60,
                  "the grouped count after the run")
    except TimeoutError:
        pass
    shown = page.js("return [document.getElementById('reference-detected').textContent,"
                    " document.getElementById('refpops').placeholder]")
    suite.check("after a run too the reference line and the populations' placeholder say the grouped count",
                line in shown[0] and shown[1].startswith(f"{pops} after grouping"), f"{shown!r}")
    suite.check("79 populations, -sources all: the page's result is the command line's",
                got["state"] == "done" and got["result"] == expected["result"],
                f"{got['state']}: {got['errors']} {first_difference(got['result'], expected['result'])}")
    legend = page.js("return [...document.querySelectorAll('#chart g.legend > g')].map((g) => "
                     "[g.querySelector('text').textContent, g.querySelector('rect').getAttribute('fill')])")
    suite.check("its chart's legend lists fewer populations than the 79 and ends with the grey 'other'",
                bool(legend) and legend[-1] == ["other (each under 2.0%)", "#b4b4b4"] and len(legend) - 1 < pops,
                f"{legend!r}")
    if shots:
        page.screenshot(os.path.join(shots, "page-79-populations-all-sources.png"))
        page.js("document.querySelector('.tabs button[data-tab=chart]').click()")
        page.screenshot(os.path.join(shots, "page-79-populations-all-sources-chart.png"))
        page.js("document.querySelector('.tabs button[data-tab=fits]').click()")

    categories = "".join(f"{kind}:{name},0.{i % 9 + 1},0.5\n" for i, (kind, name) in enumerate(
        [("Modern", "French"), ("Modern", "Sardinian"), ("Modern", "Basque"), ("Ancient", "Yamnaya"),
         ("Ancient", "Corded_Ware"), ("Ancient", "Anatolia_N"), ("Archaic", "Denisova"), ("Archaic", "Altai")]))
    page.paste(categories, "")
    page.set_options()
    time.sleep(1.5)
    page.wait(lambda: page.table_state("reference") == "ready", 30, "the reference to be read")
    time.sleep(1)
    suite.check("rows named by categories of populations (Modern:French): no offer to group",
                page.js("return document.getElementById('grouping-offer').hidden"), "offered")


def check_sideways(page, cli, suite, shots=None):
    """A result pasted one component a line: the check refuses it with the library's
    message, and the page offers to read it as one sample, which then fits as the
    command line fits that one line."""
    ref = shipped_cases()[0]["reference"]
    lines = shipped_cases()[0]["samples"].splitlines()
    components, values = lines[0].split("\t")[1:], lines[1].split("\t")[1:]
    sideways = "".join(f"{c}\t{v}\n" for c, v in zip(components, values))
    page.open()
    page.paste(ref, sideways)
    page.set_options()
    page.wait(lambda: page.js("return !document.getElementById('sideways-offer').hidden"), 30,
              "the offer to read the samples as one")
    notes = page.js("return [...document.querySelectorAll('#samples-notes li')].map((l) => l.textContent)")
    suite.check("a result pasted one component a line: the library's message, and an offer to read it as one sample",
                any("one component a line" in n for n in notes), f"{notes!r}")
    if shots:
        page.screenshot(os.path.join(shots, "page-sideways-offer.png"))
    page.click("read-sideways")
    row = "Me\t" + "\t".join(values) + "\n"
    box = page.js("return document.getElementById('samples').value")
    got = page.run()
    expected = cli.run({"reference": ref, "samples": row, "options": {},
                        "cli": {"delim": "tab", "refdelim": "tab", "header": False, "refheader": True,
                                "refpops": "12", "components": "12"}})
    suite.check("one click puts the one line in the box, and it fits as the command line fits it",
                box == row and got["state"] == "done" and got["result"] == expected["result"] and
                got["result"].startswith("Me "), f"{box!r}, {got['state']}: {got['errors']} {got['result'][:40]!r}")


# Watches the page's own thread: the longest time between two ticks of a 20 ms timer.
HEARTBEAT = """
    window.__beat && clearInterval(window.__beat);
    window.__gap = 0;
    let last = performance.now();
    window.__beat = setInterval(() => { const now = performance.now(); window.__gap = Math.max(window.__gap, now - last);
                                        last = now; }, 20);"""
# The longest stall of the page's thread that still counts as responsive, in ms; today a
# 20 MB file froze the page for 34 s.
RESPONSIVE_MS = 1500


def check_large_inputs(page, suite, work, shots=None):
    """A 100 MB file opens, and a 50 MB paste is taken, without freezing the page: it is
    read in a worker, and the box shows its first lines and the library's counts."""
    rows = 440000
    path = os.path.join(work, "large samples.txt")
    rng = random.Random(71)
    values = "\t".join(f"{rng.uniform(0, 9):.6f}" for _ in range(25))
    with open(path, "w", encoding="utf-8", newline="") as f:
        block = "".join(f"Sample{i:07d}\t{values}\n" for i in range(1000))
        for b in range(rows // 1000):
            f.write(block.replace("Sample000", f"S{b:05d}x"))
    size = os.path.getsize(path)
    page.open()
    page.js(HEARTBEAT)
    page.d.find_element("id", "samples-open").send_keys(path)
    page.wait(lambda: page.table_state("samples") in ("ready", "error"), 300, "the large file to be read")
    gap = page.js("return window.__gap")
    shown = page.js("""return [document.getElementById('samples-detected').textContent,
                               document.getElementById('samples').value.length,
                               document.getElementById('samples-source').textContent]""")
    suite.check(f"a {size / 1e6:.0f} MB file opens without freezing the page (longest stall {gap:.0f} ms, "
                f"bound {RESPONSIVE_MS} ms)", gap < RESPONSIVE_MS and page.table_state("samples") == "ready",
                f"{gap:.0f} ms, {page.table_state('samples')}")
    suite.check("it shows the library's counts and a preview, not the whole text",
                f"{rows:,} samples" in shown[0] and "25 values each" in shown[0] and shown[1] < 100000 and
                "large samples.txt" in shown[2], f"{shown!r}")
    if shots:
        page.screenshot(os.path.join(shots, "page-large-file.png"))

    page.open()
    page.js("window.__big = ('P\\t' + '0.123456\\t'.repeat(24) + '0.5\\n').repeat(50 * 1024 * 1024 / 236);"
            "window.__bigLines = window.__big.split('\\n').length - 1;")
    page.js(HEARTBEAT)
    page.js("""setTimeout(() => {
        const dt = new DataTransfer();
        dt.setData('text/plain', window.__big);
        const a = document.getElementById('samples');
        a.focus();
        a.dispatchEvent(new ClipboardEvent('paste', {clipboardData: dt, bubbles: true, cancelable: true}));
      }, 50);""")
    page.wait(lambda: page.table_state("samples") == "ready", 300, "the paste to be read")
    gap = page.js("return window.__gap")
    lines = page.js("return window.__bigLines")
    shown = page.js("return [document.getElementById('samples-detected').textContent,"
                    " document.getElementById('samples').value.length]")
    suite.check(f"a 50 MB paste is taken without freezing the page (longest stall {gap:.0f} ms, bound "
                f"{RESPONSIVE_MS} ms)", gap < RESPONSIVE_MS, f"{gap:.0f} ms")
    suite.check("the paste is held as a table, with its counts and a preview",
                f"{lines:,} samples" in shown[0] and shown[1] < 100000, f"{shown!r}, {lines} lines")
    page.js("clearInterval(window.__beat); window.__big = null;")


# Stated factors: the estimate before any run (the page's starting rate, on a machine
# that may be slower or busier than the one it was measured on), and after a run (the
# rate that run measured).
FIRST_FACTOR = 3.0
LEARNED_FACTOR = 2.0


def check_estimates(page, suite, work):
    """The time estimate follows the work a run does: within a stated factor of the
    actual time, before any run and after a run of another kind."""
    sys.path.insert(0, os.path.join(ROOT, "bench"))
    runs = [
        ("12 populations, 5,000 samples, choosebest 3", (12, 12, 5000), {"choosebest": "3"}, FIRST_FACTOR),
        ("the same, choosebest 0, after that run", (12, 12, 5000), {"choosebest": "0"}, LEARNED_FACTOR),
        ("36 populations of 36 components, 300 samples, choosebest 1", (36, 36, 300), {"choosebest": "1"},
         LEARNED_FACTOR),
    ]
    page.open()
    for what, (pops, comps, count), options, factor in runs:
        d = os.path.join(work, f"estimate-{pops}-{comps}-{count}")
        if not os.path.isdir(d):
            subprocess.run([sys.executable, os.path.join(ROOT, "bench", "make_workload.py"), str(pops), str(comps),
                            str(count), d], check=True)
        page.open_files(os.path.join(d, "reference.txt"), os.path.join(d, "samples.txt"))
        page.set_options(**options)
        page.wait(lambda: page.js("return document.getElementById('estimate').dataset.rows") == str(count), 60,
                  "the estimate")
        estimate = float(page.js("return document.getElementById('estimate').dataset.seconds"))
        got = page.run(timeout=900)
        actual = float(page.js("return document.getElementById('status').dataset.ms")) / 1000
        ratio = actual / estimate if estimate > 0 else float("inf")
        suite.check(f"estimate for {what}: {estimate:.1f} s, took {actual:.1f} s (within a factor of {factor:g})",
                    got["state"] == "done" and 1 / factor <= ratio <= factor, f"{got['state']}, ratio {ratio:.2f}")

def check_long_search(page, suite, work):
    """A best mixture of more than three sources over many populations: the estimate
    says its time cannot be estimated, the status shows the time so far while one
    sample's search runs, and Cancel stops it. A file changed on disk after it was
    chosen is named as such, not with the browser's words about permissions."""
    # Random profiles and a sample at their mean: many subsets come close, so the
    # search over subsets of four is long (tens of seconds natively).
    rng = random.Random(29)
    names = [f"P{i + 1}" for i in range(300)]
    profiles = [[round(rng.random(), 4) for _ in range(25)] for _ in names]
    samples = [("S1", [sum(p[c] for p in profiles) / len(profiles) for c in range(25)])]
    d = os.path.join(work, "long-search")
    os.makedirs(d, exist_ok=True)
    ref_path, smp_path = os.path.join(d, "reference.txt"), os.path.join(d, "samples.txt")
    with open(ref_path, "w") as f:
        f.write(fmt_table(list(zip(names, profiles)), "tab", True, 4, 25))
    with open(smp_path, "w") as f:
        f.write(fmt_table(samples, "tab", True, 4, 25))
    page.open()
    page.open_files(ref_path, smp_path)
    for sources, unknown, words in (("3", "", None), ("4", "long", "cannot be estimated"),
                                    ("all", "", None)):
        page.set_options(sources=sources, choosebest="3")
        page.wait(lambda: page.js("return document.getElementById('estimate').dataset.rows") == "1", 60,
                  "the estimate")
        shown = page.js("const e = document.getElementById('estimate'); return [e.dataset.unknown || '', e.textContent]")
        suite.check(f"sources {sources} over 300 populations: the estimate "
                    + ("says the search's time cannot be estimated" if words else "is a time"),
                    shown[0] == unknown and (words is None or (words in shown[1] and "minutes" in shown[1]))
                    and (words is not None or "cannot" not in shown[1]), repr(shown))
    page.set_options(sources="4", choosebest="3")
    page.js("document.getElementById('status').dataset.state = 'idle'; document.getElementById('run').click()")
    time.sleep(3.5)
    status = page.js("return [document.getElementById('status').dataset.state, "
                     "document.getElementById('status').textContent]")
    suite.check("while one sample's long search runs, the status shows the time so far",
                status[0] == "running" and re.fullmatch(r"Fitting\u2026 0 of 1 samples?, [0-9]+ s so far", status[1])
                is not None, repr(status))
    page.click("cancel")
    suite.check("Cancel stops the long search", page.state() == "cancelled", page.state())

    # The samples file changes on disk after it was chosen.
    page.set_options(sources="3")
    time.sleep(1.1)  # a later modification time
    with open(smp_path, "a") as f:
        f.write("S999" + "\t1.0" * 25 + "\n")
    got = page.run(timeout=60)
    suite.check("a file changed on disk after it was chosen: the page says so and how to mend it",
                got["state"] == "error" and "changed on disk after it was chosen" in got["errors"]
                and "open it again" in got["errors"] and "permission" not in got["errors"],
                f"{got['state']}: {got['errors']!r}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tesmar", required=True, help="the command-line tool to compare with")
    ap.add_argument("--dist", required=True, help="the built page (web/dist)")
    ap.add_argument("--shots", default=None, help="folder for the screenshots")
    args = ap.parse_args()
    tesmar = os.path.abspath(args.tesmar)
    shots = os.path.abspath(args.shots or tempfile.mkdtemp(prefix="tesmar-shots-"))
    os.makedirs(shots, exist_ok=True)
    suite = Suite()
    work = tempfile.mkdtemp(prefix="tesmar-browser-")
    cli = Cli(tesmar, work)

    with pagedriver.serve(os.path.abspath(args.dist)) as url, pagedriver.chromium() as driver:
        page = pagedriver.Page(driver, url)
        page.open()

        print("identical outputs, page against command line:")
        cases = shipped_cases() + generated_cases()
        for case in cases:
            if case["cli"]["refdelim"] != case["cli"]["delim"] and not cli.has_refdelim:
                print(f"  skip  {case['name']}: this command line has no -refdelim")
                continue
            if case.get("needs") and not cli.has(case["needs"]):
                print(f"  skip  {case['name']}: this command line has no {case['needs']}")
                continue
            try:
                compare_case(page, cli, suite, case)
            except Exception as e:  # noqa: BLE001 - one broken case must not hide the others
                suite.check(case["name"], False, f"{type(e).__name__}: {e}")
                traceback.print_exc()

        print("files opened as they are (CR LF bytes kept):")
        crlf = [c for c in cases if "CR LF" in c["name"]][:2]
        for case in crlf:
            try:
                if case["cli"]["refdelim"] == case["cli"]["delim"] or cli.has_refdelim:
                    compare_case(page, cli, suite, case, via_files=True, work=work)
            except Exception as e:  # noqa: BLE001
                suite.check(case["name"] + " (files)", False, f"{type(e).__name__}: {e}")

        # A Latin-1 file that starts with the bytes of a UTF-16 mark ("ÿþ") is text,
        # not UTF-16: every sample is fitted.
        latin_ref, latin_smp = plain_tables(31, 6, 6, 4)
        rp, sp = os.path.join(work, "latin1-ref.txt"), os.path.join(work, "latin1-samples.txt")
        with open(rp, "w", encoding="utf-8", newline="") as f:
            f.write(latin_ref)
        with open(sp, "wb") as f:
            f.write(b"\xff\xfe" + latin_smp.encode("latin-1"))
        page.paste("", "")
        page.open_files(rp, sp)
        page.set_options()
        got = page.run()
        suite.check("a Latin-1 file starting with the bytes FF FE is read as text",
                    got["state"] == "done" and got["result"].count("\n") == 4, f"{got['state']}: {got['errors']}")

        # UTF-16 text (by the library's rule) is converted: fitted as its UTF-8 twin is.
        names, profiles, samples = make_tables(random.Random(32), 6, 6, 4, spaced=True)
        ref, smp = fmt_table(list(zip(names, profiles)), "tab", True, 2, 6), fmt_table(samples, "tab", True, 2, 6)
        rp, sp = os.path.join(work, "utf16-ref.txt"), os.path.join(work, "utf16-samples.txt")
        with open(rp, "wb") as f:
            f.write(b"\xff\xfe" + ref.encode("utf-16-le"))
        with open(sp, "w", encoding="utf-8", newline="") as f:
            f.write(smp)
        expected = cli.run({"reference": ref, "samples": smp, "options": {},
                            "cli": {"delim": "tab", "refdelim": "tab", "header": True, "refheader": True,
                                    "refpops": "6", "components": "6"}})
        page.paste("", "")
        page.open_files(rp, sp)
        page.set_options()
        got = page.run()
        note = page.js("return document.getElementById('reference-source').textContent")
        suite.check("a UTF-16 file is converted and fitted as its UTF-8 twin",
                    got["state"] == "done" and got["result"] == expected["result"] and "UTF-16" in note,
                    f"{got['state']}: {got['errors']} {note!r}")

        print("bad inputs:")
        good_ref, good_smp = plain_tables(7, 6, 6, 3)
        bad = [
            ("two populations", "".join(good_ref.splitlines(keepends=True)[:2]), good_smp, {},
             "at least 3 populations"),
            ("a step below one thousandth", good_ref, good_smp, {"step": "0"}, "step"),
            ("no reference", "", good_smp, {}, "reference"),
            ("more populations asked for than the sheet has", good_ref, good_smp, {"refpops": "9"}, ""),
        ]
        for name, ref, smp, options, words in bad:
            page.paste(ref, smp)
            page.set_options(**options)
            got = page.run()
            suite.check(f"{name}: shows its message in #errors",
                        got["state"] == "error" and got["errors"].strip() != "" and words.lower() in got["errors"].lower(),
                        f"state {got['state']}, errors {got['errors']!r}")

        print("long runs:")
        long_ref, long_smp = plain_tables(11, 40, 40, 40)
        page.paste(long_ref, long_smp)
        page.set_options(step="0.01")
        page.click("run")
        page.wait(lambda: page.state() in ("running", "confirm"), 10, "the long run to start")
        if page.state() == "confirm":
            page.click("confirm-run")
            page.wait(lambda: page.state() == "running", 10, "the long run to start")
        time.sleep(1.5)
        started = time.monotonic()
        page.click("cancel")
        page.wait(lambda: page.state() != "running", 5, "cancel")
        suite.check("cancel stops a long run", page.state() == "cancelled" and time.monotonic() - started < 2,
                    f"state {page.state()}")
        page.paste(good_ref, good_smp)
        page.set_options()
        got = page.run()
        suite.check("a run after a cancel completes", got["state"] == "done", got["errors"])

        page.paste(*plain_tables(12, 60, 60, 100))
        page.set_options(step="0.001")
        got = page.run(timeout=20)
        confirm_text = page.js("return document.getElementById('confirm-text').textContent")
        suite.check("a run that would take hours waits for confirmation",
                    got["state"] == "confirm" and "hours" in confirm_text, f"state {got['state']}: {confirm_text!r}")
        page.click("cancel")
        suite.check("declining it runs nothing", page.state() == "cancelled", page.state())

        print("what a person sees:")
        for name, check in (("best mixture first", lambda: check_best_first(page, cli, suite)),
                            ("sources", lambda: check_sources(page, cli, suite)),
                            ("average row and copy", lambda: check_average_and_copy(page, cli, suite)),
                            ("metric", lambda: check_metric(page, cli, suite)),
                            ("grouping", lambda: check_grouping(page, cli, suite, shots)),
                            ("grouping counts", lambda: check_grouping_counts(page, cli, suite, shots)),
                            ("intervals", lambda: check_intervals(page, cli, suite, shots)),
                            ("sideways", lambda: check_sideways(page, cli, suite, shots)),
                            ("records", lambda: check_records(page, cli, suite, work)),
                            ("lines of delimiters", lambda: check_delimiter_lines(page, suite)),
                            ("stale results", lambda: check_stale_results(page, suite, good_ref, good_smp)),
                            ("quick click", lambda: check_quick_click(page, cli, suite, work)),
                            ("downloads", lambda: check_downloads(page, driver, suite, work)),
                            ("large inputs", lambda: check_large_inputs(page, suite, work, shots)),
                            ("estimates", lambda: check_estimates(page, suite, work)),
                            ("long search", lambda: check_long_search(page, suite, work))):
            try:
                check()
            except Exception as e:  # noqa: BLE001 - one broken check must not hide the others
                suite.check(name, False, f"{type(e).__name__}: {e}")
                traceback.print_exc()

        print("screenshots:")
        page.open()
        case = shipped_cases()[0]
        page.paste(case["reference"], case["samples"])
        page.set_options(top="5")
        got = page.run()
        page.js("document.querySelector('#fits tbody tr.fit').click()")
        shot = os.path.join(shots, "page-example.png")
        page.screenshot(shot)
        page.js("document.querySelector('.tabs button[data-tab=chart]').click()")
        page.screenshot(os.path.join(shots, "page-example-chart.png"))
        suite.check(f"screenshot of the finished page: {shot}", got["state"] == "done" and os.path.getsize(shot) > 0)

        for count in (5, 150, 1000):
            names, profiles, samples = make_tables(random.Random(20 + count), 25, 25, count, spaced=True)
            page.open()
            page.paste(fmt_table(list(zip(names, profiles)), "comma", True, 3, 25),
                       fmt_table(samples, "comma", True, 3, 25))
            page.set_options(choosebest="1")
            got = page.run()
            bad, compared = table_colours_match_chart(page)
            suite.check(f"at {count} samples the table's colours and patterns are the chart's ({compared} populations)",
                        compared > 0 and not bad, f"{bad}")
            if compared > 12:
                patterns = page.js("return new Set([...document.querySelectorAll('#fits .swatch')]"
                                   ".map((s) => [...s.classList].find((c) => c.startsWith('pattern-')) || 'plain')).size")
                suite.check(f"beyond 12 populations colours get patterns too ({patterns} kinds)", patterns >= 3,
                            str(patterns))
            page.js("document.querySelector('#fits tbody tr.fit').click()")
            shot = os.path.join(shots, f"page-{count}-samples.png")
            page.screenshot(shot)
            page.js("document.querySelector('.tabs button[data-tab=chart]').click()")
            page.screenshot(os.path.join(shots, f"page-{count}-samples-chart.png"))
            suite.check(f"screenshot at {count} samples: {shot}", got["state"] == "done")

    print(f"\n{suite.passed} passed, {len(suite.failures)} failed; screenshots in {shots}")
    for f in suite.failures:
        print("FAILED:", f)
    return 1 if suite.failures else 0


if __name__ == "__main__":
    sys.exit(main())
