"""Frames out: to_frame (one row per sample, indexed by name: the best mixture, then
the band answer (result line)) and report_frame (the report's rows), checked against
the command line's result file and report."""
import io
import math

import numpy as np
import pandas as pd
import pytest

import tesmar
from conftest import g, EXAMPLES

SAMPLES = EXAMPLES / "samples.txt"
REFERENCE = EXAMPLES / "reference.txt"

pytestmark = pytest.mark.filterwarnings("ignore:.*band answer of the result line:tesmar.InputNote")

BEST = ["best_pop1", "best_share1", "best_pop2", "best_share2", "best_pop3", "best_share3", "best_score"]
BAND = ["band_pop1", "band_share1", "band_pop2", "band_share2", "band_pop3", "band_share3", "band_score",
        "coarse_band_percent", "coarse_band_count", "fine_band_percent", "fine_band_count",
        "runner_up", "runner_up_score", "runner_up_gap", "close_call"]




@pytest.fixture(scope="module")
def example(tmp_path_factory):
    """The command line's result file and report (top 3) of the shipped example, and the
    module's fits of it."""
    import subprocess

    from conftest import cli_path
    where = tmp_path_factory.mktemp("cli")
    subprocess.run([str(cli_path()), "-file", str(SAMPLES), "-ref", str(REFERENCE), "-refpops", "12", "-header", "yes",
                    "-refheader", "yes", "-choosebest", "1", "-out", str(where / "r.out"), "-report",
                    str(where / "r.tsv"), "-top", "3", "-best", str(where / "b.tsv"), "-draw", "band"],
                   check=True, capture_output=True)
    report = pd.read_csv(where / "r.tsv", sep="\t", dtype=str, keep_default_na=False)
    report.attrs["best"] = pd.read_csv(where / "b.tsv", sep="\t", dtype=str, keep_default_na=False)
    fits = tesmar.fit(tesmar.Reference.from_file(REFERENCE, header=True), SAMPLES, header=True, choosebest=1, top=3)
    return (where / "r.out").read_text().splitlines(), report, fits


def test_to_frame_layout(example):
    _, _, fits = example
    frame = tesmar.to_frame(fits)
    distance = ["best_distance"] if tesmar._tesmar._BEST_DISTANCE else []
    assert list(frame.columns) == BEST + distance + BAND
    assert frame.index.name == "sample"
    assert frame.dtypes[["coarse_band_count", "fine_band_count"]].tolist() == [np.int64, np.int64]
    shares = [c for c in frame.columns if "share" in c or "score" in c or "percent" in c]
    assert all(frame.dtypes[c] == np.float64 for c in shares)
    assert all(frame.dtypes[c] == object for c in frame.columns if "pop" in c)


def test_band_answer_columns_are_the_result_line(example):
    lines, report, fits = example
    frame = tesmar.to_frame(fits)
    # The result line's order of samples, by name.
    assert list(frame.index) == [line.split("  ")[0] for line in lines]
    fit_rows = report[report.kind == "fit"].set_index("sample")
    for (sample, row), line in zip(frame.iterrows(), lines):
        cells = fit_rows.loc[sample]
        for i in (1, 2, 3):
            assert (row[f"band_pop{i}"] or "") == cells[f"pop{i}"]
            assert g(row[f"band_share{i}"]) == cells[f"p{i}"]
        assert g(row.band_score) == cells.score
        tokens = line.split()
        assert g(row.coarse_band_percent) == tokens[tokens.index("fractP1:") + 1]
        assert str(row.coarse_band_count) == tokens[tokens.index("fractPcount1:") + 1]
        assert g(row.fine_band_percent) == tokens[tokens.index("fractP2:") + 1]
        assert str(row.fine_band_count) == tokens[tokens.index("fractPcount2:") + 1]
        assert g(row.band_score) == tokens[tokens.index("score:") + 1]


def test_best_mixture_columns_are_the_reports_best_rows(example):
    _, report, fits = example
    if fits[0].best is None:
        pytest.skip("the library gives no best mixture (SampleFit::best) yet")
    frame = tesmar.to_frame(fits)
    best_rows = report[report.kind == "best"].set_index("sample")
    for sample, row in frame.iterrows():
        cells = best_rows.loc[sample]
        # The same populations and shares; the frame lists them largest share first.
        in_report = {cells[f"pop{i}"]: cells[f"p{i}"] for i in (1, 2, 3) if cells[f"pop{i}"]}
        in_frame = {row[f"best_pop{i}"]: g(row[f"best_share{i}"]) for i in (1, 2, 3) if row[f"best_pop{i}"]}
        assert in_frame == in_report
        shares = [row[f"best_share{i}"] for i in (1, 2, 3) if row[f"best_pop{i}"]]
        assert shares == sorted(shares, reverse=True)
        assert g(row.best_score) == cells.score


def test_runner_up_columns_are_the_command_lines_best_table(example):
    """The runner-up of Fit.best and to_frame's columns, as -best writes them."""
    _, report, fits = example
    frame = tesmar.to_frame(fits)
    table = report.attrs["best"].set_index("sample")
    runner_rows = report[report.kind == "runner_up"].set_index("sample")
    assert frame.dtypes["close_call"] == bool
    for fit, (sample, row) in zip(fits, frame.iterrows()):
        cells = table.loc[sample]
        r = fit.best.runner_up
        assert r is not None
        assert row.runner_up == r.text == cells.runner_up
        assert g(row.runner_up_score) == g(r.score) == cells.runner_up_score
        assert g(row.runner_up_gap) == cells.runner_up_gap
        assert row.close_call == r.close_call == (cells.close_call == "yes")
        assert r.close_call == (r.gap < 5)
        assert r.gap == pytest.approx((r.score - fit.best.score) / fit.best.score * 100, rel=1e-5, abs=1e-3)
        # The report's runner_up row: the same populations and shares.
        rr = runner_rows.loc[sample]
        assert {rr[f"pop{i}"]: rr[f"p{i}"] for i in (1, 2, 3) if rr[f"pop{i}"]} == \
            {p: g(x) for p, x in zip(r.populations, r.proportions)}
        assert set(r.populations) != set(fit.best.populations)
        assert r.proportions == sorted(r.proportions, reverse=True)
        assert r.distance > 0


def test_closecall_of_fit_file():
    fits = tesmar.fit_file(SAMPLES, REFERENCE, 12, header=True, refheader=True, closecall=0)
    assert not any(f.best.runner_up.close_call for f in fits)
    fits = tesmar.fit_file(SAMPLES, REFERENCE, 12, header=True, refheader=True, closecall=1e6, sources=3)
    assert all(f.best.runner_up.close_call for f in fits)


class Mixture:
    def __init__(self, populations, proportions, score, distance=None):
        self.populations, self.proportions, self.score, self.distance = populations, proportions, score, distance
        self.runner_up = None


class Record:
    """A stand-in for tesmar.Fit with the attributes to_frame reads."""

    def __init__(self, sample, best):
        self.sample, self.best = sample, best
        self.populations, self.proportions, self.score = ["P"], [1.0], 2.5
        self.fractP1, self.fractPcount1, self.fractP2, self.fractPcount2 = 10.0, 2, 5.0, 4


def test_best_mixture_columns_take_every_population_of_the_largest_mixture():
    records = [Record("a", Mixture(["P", "Q"], [0.75, 0.25], 1.5)),
               Record("b", Mixture(["P", "Q", "R", "S"], [0.4, 0.3, 0.2, 0.1], 0.5)),
               Record("c", None)]
    frame = tesmar.to_frame(records)
    slots = [f"best_{k}{i}" for i in range(1, 5) for k in ("pop", "share")]
    assert list(frame.columns[:9]) == slots + ["best_score"]
    assert list(frame.loc["a", slots]) == ["P", 0.75, "Q", 0.25, None, pytest.approx(math.nan, nan_ok=True),
                                           None, pytest.approx(math.nan, nan_ok=True)]
    assert frame.loc["b", "best_pop4"] == "S" and frame.loc["b", "best_share4"] == 0.1
    assert frame.loc["c", ["best_pop1", "best_pop4"]].tolist() == [None, None]
    assert math.isnan(frame.loc["c", "best_score"])
    assert (frame.band_pop1.tolist(), frame.fine_band_count.tolist()) == (["P"] * 3, [4] * 3)


def test_report_frame_is_the_report(example):
    _, report, fits = example
    frame = tesmar.report_frame(fits)
    assert frame.index.name == "sample"
    assert list(frame.columns) == ["kind", "rank", "pop1", "share1", "pop2", "share2", "pop3", "share3", "score",
                                   "distance"]
    assert len(frame) == len(report)
    assert list(frame.index) == list(report["sample"])
    for (_, row), (_, cells) in zip(frame.iterrows(), report.iterrows()):
        assert (row.kind, str(row["rank"])) == (cells.kind, cells["rank"])
        for i in (1, 2, 3):
            assert (row[f"pop{i}"] or "") == cells[f"pop{i}"]
            assert g(row[f"share{i}"]) == cells[f"p{i}"]
        assert g(row.score) == cells.score
        # The Euclidean distance of single populations, the best mixture and its runner-up.
        assert ("" if math.isnan(row.distance) else g(row.distance)) == cells.distance
        assert math.isnan(row.distance) == (row.kind in ("mix", "fit"))
    assert frame.dtypes["rank"] == np.int64


def test_report_frame_needs_report_rows():
    fits = tesmar.fit(tesmar.Reference.from_file(REFERENCE, header=True), SAMPLES, header=True)
    with pytest.raises(ValueError, match="top > 0"):
        tesmar.report_frame(fits)


def test_frames_of_no_fit():
    assert list(tesmar.to_frame([]).columns) == BEST + (["best_distance"] if tesmar._tesmar._BEST_DISTANCE else []) \
        + BAND
    assert len(tesmar.report_frame([])) == 0


def test_names_are_kept_as_they_are(tmp_path):
    """The frames hold the names themselves, where the report file writes them as
    spreadsheet cells ('=x' as "'=x", a quote doubled)."""
    reference = tesmar.Reference(['=Pop"A', "Pop B", "Pop\tC"], [[1, 0], [0, 1], [0.5, 0.5]])
    fits = tesmar.fit(reference, (["=s1", 's"2'], [[0.9, 0.1], [0.2, 0.8]]), top=1)
    frame = tesmar.report_frame(fits)
    assert set(frame.index) == {"=s1", 's"2'}
    assert '=Pop"A' in set(frame.pop1) | set(frame.pop2)
    text = pd.read_csv(io.StringIO(tesmar.report_text(fits)), sep="\t", dtype=str, keep_default_na=False)
    assert set(text["sample"]) == {"'=s1", 's"2'}
    assert list(tesmar.to_frame(fits).index) == ["=s1", 's"2']
