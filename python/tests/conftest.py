"""Shared helpers: the command line to compare against, and generated tables.

Run by CTest with PYTHONPATH and TESMAR_BINARY set; by hand from the repository
(`python3 -m pytest python/tests`) they default to the build tree in build/.
"""
import math
import os
import re
import random
import subprocess
import sys
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
EXAMPLES = REPO / "examples"

try:
    import tesmar
except ImportError:
    sys.path.insert(0, str(REPO / "build" / "python"))
    import tesmar


def module_env():
    """The environment for a child interpreter that imports the same module."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(Path(tesmar.__file__).parents[1])] +
                                        [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if p])
    return env


def cli_path():
    return Path(os.environ.get("TESMAR_BINARY", REPO / "build" / "tesmar"))


# Every option name, from the library's table.
OPTIONS = [o["name"] for o in tesmar._tesmar._options()]
_NAMES = "|".join(sorted(OPTIONS, key=len, reverse=True))


def neutral(text):
    """A message with the settings it names in neutral words ("refheader yes"), from the
    command line's words ("-refheader yes") or Python's (refheader=True): the two say the
    same when their neutral texts are equal. Lists are taken item by item."""
    if isinstance(text, (list, tuple)):
        return [neutral(t) for t in text]
    text = re.sub(r"(?<![\w-])-(%s)\b" % _NAMES, r"\1", text)
    text = text.replace("top > 0, Fit.report", "report")  # Python's report: the rows of each fit
    text = text.replace("Fit.best", "best")  # Python's best mixture: the record's

    def value(m):
        v = m.group(2)
        v = {"True": "yes", "False": "no"}.get(v, v)
        return m.group(1) + " " + (v[1:-1] if v.startswith('"') else v)
    return re.sub(r"\b(%s)=(True|False|\"[^\"]*\"|\d+)" % _NAMES, value, text)


class CliRun:
    def __init__(self, proc, results, report):
        self.returncode = proc.returncode
        self.stdout = proc.stdout
        self.stderr = proc.stderr
        self.results = results  # bytes of the result file, None when it was not written
        self.report = report    # bytes of the report file, None when not asked for

    @property
    def notes(self):
        """The notes and the error on standard error, without the 'tesmar: ' prefix, with
        the settings they name in neutral words (see neutral())."""
        prefix = "tesmar: "
        return [neutral(line[len(prefix):]) for line in self.stderr.decode("utf-8", "surrogateescape").splitlines()
                if line.startswith(prefix)]

    @property
    def message(self):
        """What the command line says went wrong: its last message on standard error that
        is not a note, or the start-up message on standard output when there is none."""
        said = [note for note in self.notes if not note.startswith("note: ")]
        if said:
            return said[-1]
        lines = [line for line in self.stdout.decode("utf-8", "surrogateescape").splitlines() if line.strip()]
        return lines[-1]


@pytest.fixture(scope="session")
def cli():
    path = cli_path()
    if not path.exists():
        pytest.fail(f"the command line {path} is not built (set TESMAR_BINARY)")

    def run(samples, reference, refpops, tmp_path, report=False, **options):
        out = Path(tmp_path) / "cli-results.out"
        rep = Path(tmp_path) / "cli-report.tsv"
        for p in (out, rep):
            if p.exists():
                p.unlink()
        args = [str(path), "-file", str(samples), "-ref", str(reference), "-refpops", str(refpops),
                "-out", str(out)]
        if report:
            args += ["-report", str(rep)]
        # The best mixtures, which Python always finds (and notes on): the command line
        # finds them when asked for them.
        if "combinatorics" not in options:
            args += ["-best", str(Path(tmp_path) / "cli-best.tsv")]
        for name, value in options.items():
            args += ["-" + name, str(value)]
        proc = subprocess.run(args, capture_output=True, timeout=600)
        return CliRun(proc, out.read_bytes() if out.exists() else None,
                      rep.read_bytes() if report and rep.exists() else None)

    return run


def g(value):
    """A value as the command line writes it (%g of the single-precision value); an
    empty cell for a slot left empty."""
    if value is None or (isinstance(value, float) and math.isnan(value)):
        return ""
    import numpy as np
    return "%g" % np.float32(value)


def joined(fits):
    """The result lines of the fits as the bytes of a result file."""
    return "".join(tesmar.result_line(f) for f in fits).encode("utf-8", "surrogateescape")


def random_table(rng, names, components, kind):
    """Profiles of one kind: 'admixture' (non-negative percentages summing to about
    100) or 'pca' (signed coordinates of mixed magnitudes)."""
    rows = []
    for _ in names:
        if kind == "admixture":
            w = [rng.random() ** 3 for _ in range(components)]
            w[rng.randrange(components)] += 3 + 4 * rng.random()
            total = sum(w)
            rows.append([round(100 * x / total, 2) for x in w])
        else:
            rows.append([round(rng.gauss(0, 0.05 * (c + 1)), 6) for c in range(components)])
    return rows


def mixtures(rng, reference_rows, count, noise):
    """Samples mixed from up to three reference rows, with a little noise."""
    out = []
    for _ in range(count):
        k = rng.choice([1, 2, 3, 3])
        picks = rng.sample(range(len(reference_rows)), k)
        shares = [rng.random() + 0.1 for _ in picks]
        total = sum(shares)
        comps = len(reference_rows[0])
        mix = [sum(reference_rows[p][c] * s / total for p, s in zip(picks, shares)) + rng.gauss(0, noise)
               for c in range(comps)]
        out.append([round(v, 5) for v in mix])
    return out


def write_table(path, names, rows, delim="\t", header=None, line_end="\n"):
    """Writes a table as bytes: names may be str (UTF-8) or bytes (kept as they are)."""
    d = delim.encode()
    lines = []
    if header is not None:
        lines.append(d.join(h.encode() for h in header))
    for name, row in zip(names, rows):
        n = name if isinstance(name, bytes) else name.encode()
        lines.append(d.join([n] + [repr(v).encode() if isinstance(v, float) else str(v).encode() for v in row]))
    Path(path).write_bytes(b"".join(line + line_end.encode() for line in lines))
    return path


@pytest.fixture
def rng():
    return random.Random(1234)
