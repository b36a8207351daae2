"""bootstrap=, seed= and level=: the intervals and fit percentiles of Python's records are
the command line's (-intervals and the fit_percentile column of -best), cell for cell,
for the same seed; the frames carry them; bad values are refused."""
import subprocess

import numpy as np
import pytest

import tesmar
from conftest import cli_path

POPULATIONS = 5
PEOPLE = [3, 4, 2, 5, 3]


def tables(tmp_path):
    rng = np.random.default_rng(7)
    centres = rng.dirichlet(np.ones(4), size=POPULATIONS)
    lines = []
    for p in range(POPULATIONS):
        for i in range(PEOPLE[p]):
            v = np.abs(centres[p] + rng.normal(0, 0.03, 4))
            lines.append(f"P{p}:i{i}\t" + "\t".join("%.6f" % x for x in v))
    ref = tmp_path / "ref.txt"
    ref.write_text("\n".join(lines) + "\n")
    samples = tmp_path / "samples.txt"
    rows = []
    for s in range(4):
        a, b = rng.choice(POPULATIONS, 2, replace=False)
        w = rng.random()
        v = np.abs(w * centres[a] + (1 - w) * centres[b] + rng.normal(0, 0.02, 4))
        rows.append(f"S{s}\t" + "\t".join("%.6f" % x for x in v))
    samples.write_text("\n".join(rows) + "\n")
    return ref, samples


def g(x):
    return "%.6g" % float(np.float32(x))


@pytest.mark.parametrize("seed, level, sources", [(1, 0.95, 2), (99, 0.5, 3)])
def test_records_are_the_command_lines(tmp_path, seed, level, sources):
    ref, samples = tables(tmp_path)
    args = [str(cli_path()), "-file", str(samples), "-ref", str(ref), "-refpops", "all", "-refgroup", "colon",
            "-sources", str(sources), "-bootstrap", "15", "-seed", str(seed), "-level", repr(level),
            "-intervals", str(tmp_path / "iv.txt"), "-best", str(tmp_path / "best.txt")]
    subprocess.run(args, check=True, capture_output=True)
    reference = tesmar.Reference.from_file(ref, refgroup="colon")
    fits = tesmar.fit(reference, samples, sources=sources, bootstrap=15, seed=seed, level=level)
    rows = [[f.sample, pop, g(share), g(low), g(high), g(appears)]
            for f in fits for pop, share, low, high, appears in f.intervals]
    lines = (tmp_path / "iv.txt").read_text().splitlines()
    assert lines[0].split("\t") == ["sample", "population", "share", "low", "high", "appears"]
    assert rows == [line.split("\t") for line in lines[1:]]
    best = [line.split("\t") for line in (tmp_path / "best.txt").read_text().splitlines()]
    assert best[0][-1] == "fit_percentile"
    assert [g(f.fit_percentile) for f in fits] == [row[-1] for row in best[1:]]
    frame = tesmar.to_frame(fits)
    assert list(frame.columns)[-1] == "fit_percentile"
    assert list(frame["fit_percentile"]) == [f.fit_percentile for f in fits]
    intervals = tesmar.intervals_frame(fits)
    assert list(intervals.columns) == ["sample", "population", "share", "low", "high", "appears"]
    assert len(intervals) == len(rows)
    assert ((intervals["low"] <= intervals["high"]) & (intervals["appears"] >= 0) & (intervals["appears"] <= 1)).all()
    # Threads change nothing.
    again = tesmar.fit(reference, samples, sources=sources, bootstrap=15, seed=seed, level=level, threads=3)
    assert [f.intervals for f in again] == [f.intervals for f in fits]


def test_without_bootstrap_or_people_nothing_is_added(tmp_path):
    ref, samples = tables(tmp_path)
    reference = tesmar.Reference.from_file(ref, refgroup="colon")
    fits = tesmar.fit(reference, samples)
    assert all(f.intervals == [] and f.fit_percentile is None for f in fits)
    assert "fit_percentile" not in tesmar.to_frame(fits).columns
    assert len(tesmar.intervals_frame(fits)) == 0
    averages = tesmar.Reference.from_file(ref, refgroup="none")
    with pytest.warns(UserWarning, match="Population:Individual"):
        fits = tesmar.fit(averages, samples, bootstrap=5)
    assert all(f.intervals == [] and f.fit_percentile is None for f in fits)


@pytest.mark.parametrize("keywords, words", [
    ({"bootstrap": 0}, "bootstrap"),
    ({"bootstrap": -2}, "bootstrap"),
    ({"bootstrap": "many"}, "bootstrap"),
    ({"bootstrap": 5, "level": 1.0}, "between 0 and 1"),
    ({"bootstrap": 5, "level": 0.0}, "between 0 and 1"),
    ({"bootstrap": 5, "seed": -1}, "seed"),
])
def test_bad_values_are_refused(tmp_path, keywords, words):
    ref, samples = tables(tmp_path)
    reference = tesmar.Reference.from_file(ref, refgroup="colon")
    with pytest.raises(tesmar.Error, match=words):
        tesmar.fit(reference, samples, **keywords)


def test_progress_moves_with_the_replicates():
    # One sample of the hgdp example: its window takes long enough (the replicates of a
    # reference of 79 populations) for the callback to hear of them as they run.
    from conftest import EXAMPLES
    import pandas as pd
    reference = tesmar.Reference.from_file(EXAMPLES / "hgdp" / "reference.csv", refgroup="colon", delim="comma",
                                           header=True)
    samples = pd.read_csv(EXAMPLES / "hgdp" / "samples.csv", index_col=0).iloc[:1]
    heard = []
    fits = tesmar.fit(reference, samples, bootstrap=60, threads=1, progress=lambda n, f: heard.append((n, f)))
    assert len(fits) == 1 and fits[0].intervals
    fractions = [f for _, f in heard]
    assert fractions == sorted(fractions)
    assert fractions[-1] == 1.0
    assert any(0.0 < f < 1.0 for f in fractions), heard
