"""The page in a real browser: pastes the shipped examples and generated tables into
the page, runs them through its hooks and compares the result file and the report
byte for byte with the command line's for the same inputs and options; then a bad
input, cancel, the confirmation of a run that would take hours, and screenshots.

Usage: browser_test.py --tesmar BUILD/tesmar --dist web/dist [--shots DIR]
Exit status 0 when everything passes."""

import argparse
import os
import random
import subprocess
import sys
import tempfile
import time
import traceback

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
                "-report", os.path.join(self.work, "report.tsv"), "-svg", os.path.join(self.work, "chart.svg"),
                "-threads", "1", "-delim", c["delim"], "-header", "yes" if c["header"] else "no",
                "-refheader", "yes" if c["refheader"] else "no", "-refpops", c["refpops"],
                "-components", c["components"]]
        if c["refdelim"] != c["delim"]:
            args += ["-refdelim", c["refdelim"]]
        for key in ("step", "choosebest", "a1", "a2", "a3", "top", "refgroup"):
            if key in o:
                args += [f"-{key}", o[key]]
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        out = {}
        for key, name in (("result", "out.txt"), ("report", "report.tsv"), ("chart", "chart.svg")):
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
        names, profiles, samples = make_tables(random.Random(31), 6, 6, 4)
        rp, sp = os.path.join(work, "latin1-ref.txt"), os.path.join(work, "latin1-samples.txt")
        with open(rp, "w", encoding="utf-8", newline="") as f:
            f.write(fmt_table(list(zip(names, profiles)), "tab", False, 2, 6))
        with open(sp, "wb") as f:
            f.write(b"\xff\xfe" + fmt_table(samples, "tab", False, 2, 6).encode("latin-1"))
        page.paste("", "")
        page.open_files(rp, sp)
        page.set_options()
        got = page.run()
        suite.check("a Latin-1 file starting with the bytes FF FE is read as text",
                    got["state"] == "done" and got["result"].count("\n") == 4, f"{got['state']}: {got['errors']}")

        print("bad inputs:")
        rng = random.Random(7)
        names, profiles, samples = make_tables(rng, 6, 6, 3)
        good_ref = fmt_table(list(zip(names, profiles)), "tab", False, 2, 6)
        good_smp = fmt_table(samples, "tab", False, 2, 6)
        bad = [
            ("two populations", fmt_table(list(zip(names, profiles))[:2], "tab", False, 2, 6), good_smp, {},
             "less than 3"),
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
        rng = random.Random(11)
        names, profiles, samples = make_tables(rng, 40, 40, 40)
        long_ref = fmt_table(list(zip(names, profiles)), "tab", False, 2, 40)
        long_smp = fmt_table(samples, "tab", False, 2, 40)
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

        names, profiles, samples = make_tables(random.Random(12), 60, 60, 100)
        page.paste(fmt_table(list(zip(names, profiles)), "tab", False, 2, 60), fmt_table(samples, "tab", False, 2, 60))
        page.set_options(step="0.001")
        got = page.run(timeout=20)
        confirm_text = page.js("return document.getElementById('confirm-text').textContent")
        suite.check("a run that would take hours waits for confirmation",
                    got["state"] == "confirm" and "hours" in confirm_text, f"state {got['state']}: {confirm_text!r}")
        page.click("cancel")
        suite.check("declining it runs nothing", page.state() == "cancelled", page.state())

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

        for count in (5, 150):
            names, profiles, samples = make_tables(random.Random(20 + count), 25, 25, count, spaced=True)
            page.open()
            page.paste(fmt_table(list(zip(names, profiles)), "comma", True, 3, 25),
                       fmt_table(samples, "comma", True, 3, 25))
            page.set_options(choosebest="1")
            got = page.run()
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
