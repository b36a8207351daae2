"""The best mixtures as a samples x populations table (to_matrix) and as a stacked bar
chart (plot), checked against the command line's table of best mixtures (-best)."""
import csv
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import tesmar
from conftest import EXAMPLES, cli_path, g

SAMPLES = EXAMPLES / "samples.txt"
REFERENCE = EXAMPLES / "reference.txt"

pytestmark = pytest.mark.filterwarnings("ignore::tesmar.InputNote")


@pytest.fixture(scope="module")
def fits():
    reference = pd.read_csv(REFERENCE, sep="\t", index_col=0)
    return tesmar.fit(reference, pd.read_csv(SAMPLES, sep="\t", index_col=0))


@pytest.fixture(scope="module")
def cli_best(tmp_path_factory):
    """The command line's best mixtures for the same tables: {sample: {population: share
    text}}, and the reference's populations in order."""
    out = tmp_path_factory.mktemp("cli")
    subprocess.run([str(cli_path()), "-file", str(SAMPLES), "-ref", str(REFERENCE), "-refpops", "12", "-header",
                    "yes", "-refheader", "yes", "-out", str(out / "r.out"), "-best", str(out / "best.tsv")],
                   check=True, capture_output=True)
    best = {}
    with open(out / "best.tsv", newline="") as f:
        for row in csv.DictReader(f, delimiter="\t"):
            pairs = {}
            for i in range(1, 10):
                if row.get(f"pop{i}"):
                    pairs[row[f"pop{i}"]] = row[f"share{i}"]
            best[row["sample"]] = pairs
    populations = [line.split("\t", 1)[0] for line in REFERENCE.read_text().splitlines()[1:]]
    return best, populations


def test_to_matrix_holds_the_command_lines_best_mixtures(fits, cli_best):
    best, populations = cli_best
    matrix = tesmar.to_matrix(fits)
    assert isinstance(matrix, pd.DataFrame)
    assert matrix.index.name == "sample" and matrix.columns.name == "population"
    assert list(matrix.index) == list(best)
    shown = {p for pairs in best.values() for p in pairs}
    assert list(matrix.columns) == [p for p in populations if p in shown]  # the reference's order
    for sample, pairs in best.items():
        for population in matrix.columns:
            value = matrix.loc[sample, population]
            if population in pairs:
                assert g(value) == pairs[population], (sample, population)
            else:
                assert value == 0.0, (sample, population)
    assert np.allclose(matrix.sum(axis=1), 1.0, atol=2e-3)
    assert matrix.equals(fits.to_matrix())


def test_to_matrix_columns(fits, cli_best):
    _, populations = cli_best
    every = tesmar.to_matrix(fits, "all")
    assert list(every.columns) == populations
    shown = tesmar.to_matrix(fits)
    assert every[shown.columns].equals(shown)
    assert (every.drop(columns=shown.columns) == 0).all().all()

    chosen = tesmar.to_matrix(fits, ["Papuan", "English"])
    assert list(chosen.columns) == ["Papuan", "English"] and chosen.equals(shown[["Papuan", "English"]])
    with pytest.raises(ValueError, match="'Atlantean' are not populations of the reference"):
        tesmar.to_matrix(fits, ["English", "Atlantean"])

    # Records without their Fits: the order the populations first appear in.
    records = list(fits)
    appearance = list(dict.fromkeys(p for f in records for p in f.best.populations))
    assert list(tesmar.to_matrix(records).columns) == appearance
    with pytest.raises(ValueError, match='populations="all" needs the reference'):
        tesmar.to_matrix(records, "all")
    with pytest.raises(TypeError, match="to_matrix takes Fit records"):
        tesmar.to_matrix(["S01"])


def test_to_matrix_of_a_file_fit_and_of_no_fits(fits):
    from_file = tesmar.fit_file(SAMPLES, REFERENCE, 12, header=True, refheader=True)
    assert tesmar.to_matrix(from_file).equals(tesmar.to_matrix(fits))
    empty = tesmar.to_matrix(tesmar.Fits([], reference=fits.reference))
    assert empty.shape == (0, 0)


def test_to_matrix_without_pandas(fits, monkeypatch):
    expected = tesmar.to_matrix(fits)
    monkeypatch.setitem(sys.modules, "pandas", None)
    matrix = tesmar.to_matrix(fits)
    assert isinstance(matrix, tesmar.Matrix)
    assert matrix.samples == list(expected.index) and matrix.populations == list(expected.columns)
    assert isinstance(matrix.values, np.ndarray) and np.array_equal(matrix.values, expected.to_numpy())
    monkeypatch.setitem(sys.modules, "numpy", None)
    assert tesmar.to_matrix(fits).values == expected.to_numpy().tolist()


OTHER = "other (each under 2.0%)"


def folded(matrix):
    """The matrix as the chart draws it: in each row with two or more shares under 2 %,
    those shares moved to a last column, OTHER; columns left empty by that dropped."""
    out = matrix.copy()
    out[OTHER] = 0.0
    for sample, row in matrix.iterrows():
        small = [p for p, v in row.items() if 0 < v < 0.02]
        if len(small) >= 2:
            out.loc[sample, OTHER] = sum(row[p] for p in small)
            out.loc[sample, small] = 0.0
    emptied = [p for p in matrix.columns if (matrix[p] > 0).any() and not (out[p] > 0).any()]
    out = out.drop(columns=emptied)
    return out if (out[OTHER] > 0).any() else out.drop(columns=[OTHER])


def test_plot_draws_the_shares_stacked(fits):
    pytest.importorskip("matplotlib")
    from matplotlib.figure import Figure

    ax = Figure().subplots()
    assert tesmar.plot(fits, ax=ax) is ax
    matrix = tesmar.to_matrix(fits)
    drawn = folded(matrix)
    assert OTHER in drawn.columns  # the example has samples with two small shares
    assert len(ax.containers) == drawn.shape[1]
    bottom = np.zeros(len(matrix))
    for bars, population in zip(ax.containers, drawn.columns):
        assert bars.get_label() == population
        assert np.allclose([p.get_height() for p in bars], drawn[population], rtol=0, atol=1e-6)
        assert np.allclose([p.get_y() for p in bars], bottom, rtol=0, atol=1e-6)
        bottom += drawn[population].to_numpy()
    assert [t.get_text() for t in ax.get_xticklabels()] == list(matrix.index)
    assert [t.get_text() for t in ax.get_legend().get_texts()] == list(drawn.columns)[::-1]  # as stacked
    colours = [bars.patches[0].get_facecolor() for bars in ax.containers]
    assert len(set(colours)) == len(colours)  # a colour of its own for every population


def test_plot_on_a_figure_of_its_own(fits):
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot as pyplot

    ax = fits.plot(populations=["English", "Papuan"])
    try:
        assert [bars.get_label() for bars in ax.containers] == ["English", "Papuan"]
    finally:
        pyplot.close(ax.figure)


def test_plot_without_matplotlib_names_it(fits, monkeypatch):
    monkeypatch.setitem(sys.modules, "matplotlib", None)
    with pytest.raises(ImportError, match=r"matplotlib, which is not installed: pip install matplotlib "
                                          r"\(Debian: python3-matplotlib\)"):
        tesmar.plot(fits)


def svg_fills(svg_text):
    """The fill of each population's segments in a chart of the command line (-svg)."""
    import xml.etree.ElementTree as ET

    ns = "{http://www.w3.org/2000/svg}"
    fills = {}
    for g in ET.fromstring(svg_text).iter(ns + "g"):
        title, rect = g.find(ns + "title"), g.find(ns + "rect")
        if title is None or rect is None or g.get("class") == "other" or title.text is None:
            continue
        name = title.text.rsplit(" ", 1)[0]
        if title.text.endswith("%") and not name.startswith("other"):
            fills.setdefault(name, rect.get("fill"))
    return fills


def test_plot_has_the_charts_colours_and_its_other_part(tmp_path):
    """With every source allowed, most best mixtures hold small shares: the plot draws
    each sample's shares under 2 % (two or more of them) as one grey "other" part on
    top, counted here from to_matrix; every population has the colour the command
    line's chart (-svg) gives it."""
    matplotlib = pytest.importorskip("matplotlib")
    from matplotlib.colors import to_hex
    from matplotlib.figure import Figure

    reference = pd.read_csv(REFERENCE, sep="\t", index_col=0)
    fits = tesmar.fit(reference, pd.read_csv(SAMPLES, sep="\t", index_col=0), sources="all")
    matrix = tesmar.to_matrix(fits)
    ax = tesmar.plot(fits, ax=Figure().subplots())
    bars = {b.get_label(): b for b in ax.containers}
    drawn = folded(matrix)
    assert OTHER in drawn.columns, "no sample with two small shares: the case is not tested"
    assert list(bars) == list(drawn.columns)  # a population only ever in "other" is not listed
    for population in drawn.columns:
        heights = [p.get_height() for p in bars[population]]
        assert np.allclose(heights, drawn[population], rtol=0, atol=1e-6), population
    assert bars[OTHER].patches[0].get_facecolor()[:3] == matplotlib.colors.to_rgb("#b4b4b4")
    assert [t.get_text() for t in ax.get_legend().get_texts()][0] == OTHER  # on top
    kept = set(drawn.columns) - {OTHER}

    out = tmp_path / "chart.svg"
    subprocess.run([str(cli_path()), "-file", str(SAMPLES), "-ref", str(REFERENCE), "-refpops", "12", "-header",
                    "yes", "-refheader", "yes", "-sources", "all", "-out", str(tmp_path / "r.out"), "-svg", str(out)],
                   check=True, capture_output=True)
    fills = svg_fills(out.read_text(encoding="utf-8"))
    assert fills and set(fills) <= kept
    for population, fill in fills.items():
        assert to_hex(bars[population].patches[0].get_facecolor()) == fill, population
