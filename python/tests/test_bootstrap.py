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


def test_the_fit_test_and_the_averages_note(tmp_path):
    """The report's rows end with the fit test (its score the fit percentile); a reference
    of averages says once, plainly, what would make intervals possible."""
    ref, samples = tables(tmp_path)
    reference = tesmar.Reference.from_file(ref, refgroup="colon")
    fits = tesmar.fit(reference, samples, bootstrap=10, top=3)
    report = tesmar.report_frame(fits)
    tests = report[report["kind"] == "fit_test"]
    assert list(tests.index) == [f.sample for f in fits]
    assert [g(v) for v in tests["score"]] == [g(f.fit_percentile) for f in fits]
    assert tests["pop1"].isna().all()
    # The rows of each sample: the fit test last.
    assert [rows["kind"].iloc[-1] for _, rows in report.groupby(level=0, sort=False)] == ["fit_test"] * len(fits)
    averages = tesmar.Reference.from_file(ref, refgroup="none")
    import warnings
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        tesmar.fit(averages, samples, bootstrap=5, top=3)
    said = [str(w.message) for w in caught if "only population averages" in str(w.message)]
    assert len(said) == 1 and "Population:Individual" in said[0] and "refgroup" in said[0]


def test_plot_draws_each_interval_across_its_parts_end(tmp_path):
    """The plot's whiskers: for each part drawn, stacked bottom up in the columns' order,
    from the shares below it plus the interval's low end to the same plus its high end,
    within the bar; none without bootstrap."""
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    from matplotlib.figure import Figure

    ref, samples = tables(tmp_path)
    reference = tesmar.Reference.from_file(ref, refgroup="colon")
    fits = tesmar.fit(reference, samples, bootstrap=15, seed=3)
    ax = Figure().subplots()
    tesmar.plot(fits, ax=ax)
    columns = [n for n in reference.names if any(n in f.best.populations for f in fits)]
    want = []
    for x, f in enumerate(fits):
        shares = dict(zip(f.best.populations, f.best.proportions))
        intervals = {pop: (low, high) for pop, _, low, high, _ in f.intervals}
        start, lane = 0.0, 0
        for name in columns:
            share = shares.get(name, 0.0)
            if share <= 0:
                continue
            low, high = intervals[name]
            a, b = min(max(start + low, 0.0), 1.0), min(max(start + high, 0.0), 1.0)
            if b > a:
                # Two lanes by turns either side of the bar's middle.
                want.append((x + (0.17 if lane % 2 else -0.17), a, b))
                lane += 1
            start += share
    bars = [c for c in ax.containers if type(c).__name__ == "ErrorbarContainer"]
    assert len(bars) == 1
    segments = bars[0].lines[2][0].get_segments()
    got = [(seg[0][0], seg[0][1], seg[1][1]) for seg in segments]
    assert len(got) == len(want) > 0
    for (gx, ga, gb), (wx, wa, wb) in zip(got, want):
        # The shares reach the library in single precision.
        assert gx == pytest.approx(wx) and ga == pytest.approx(wa, abs=1e-6) and gb == pytest.approx(wb, abs=1e-6)
    assert ax.get_legend().get_texts()[-1].get_text() == "interval of the share"
    plain = Figure().subplots()
    tesmar.plot(tesmar.fit(reference, samples), ax=plain)
    assert not [c for c in plain.containers if type(c).__name__ == "ErrorbarContainer"]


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
