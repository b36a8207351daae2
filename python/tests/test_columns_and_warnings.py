"""Text columns beside the components (groups= names the grouping column, drop= the
others), and notes issued as warnings at the caller's line."""
import warnings

import numpy as np
import pandas as pd
import pytest

import tesmar
from conftest import EXAMPLES, joined

SAMPLES = EXAMPLES / "samples.txt"

pytestmark = pytest.mark.filterwarnings("ignore:.*band answer of the result line:tesmar.InputNote")


@pytest.fixture(scope="module")
def sheet():
    """Individuals of four populations with a text column beside the components, as a
    sheet is often kept: Pop, Region, then the components."""
    rng = np.random.default_rng(7)
    pops = ["Basque", "Yoruba", "Han", "Papuan"]
    regions = {"Basque": "Europe", "Yoruba": "Africa", "Han": "Asia", "Papuan": "Oceania"}
    rows = []
    for i in range(20):
        pop = pops[i % 4]
        centre = np.eye(4)[i % 4] * 0.6 + 0.1
        rows.append([pop, regions[pop]] + list(np.round(centre + rng.normal(0, 0.02, 4), 4)))
    frame = pd.DataFrame(rows, columns=["Pop", "Region", "K1", "K2", "K3", "K4"])
    frame.index = [f"ind{i}" for i in range(20)]
    samples = pd.DataFrame([[0.4, 0.3, 0.2, 0.1, "Europe"], [0.1, 0.1, 0.1, 0.7, "Oceania"]],
                           columns=["K1", "K2", "K3", "K4", "Region"], index=["s1", "s2"])
    return frame, samples


def test_the_group_column_and_dropped_columns_leave_the_components(sheet):
    frame, _ = sheet
    reference = tesmar.Reference(frame, groups="Pop", drop="Region")
    # Independent: pandas' group means, in the order the groups first appear.
    means = frame.drop(columns=["Region"]).groupby("Pop", sort=False).mean()
    assert reference.names == list(means.index)
    assert reference.component_names == ["K1", "K2", "K3", "K4"]
    assert np.allclose(reference.values, means.to_numpy(), rtol=1e-6, atol=1e-7)
    assert tesmar.Reference(frame, groups="Pop", drop=["Region"]).values == reference.values


@pytest.mark.parametrize("keywords, error, message", [
    ({"groups": "Pop"}, TypeError, r"the column\(s\) 'Region' are not numbers; .* drop=\['Region'\]"),
    ({}, TypeError, r"the column\(s\) 'Pop', 'Region' are not numbers; .* drop=\['Pop', 'Region'\] "
                    r"\(or name a grouping column with groups=...\)"),
    ({"groups": "Pop", "drop": "Regoin"}, ValueError, r"drop: the reference has no column 'Regoin' \(its columns: "
                                                      r"'Pop', 'Region', 'K1'"),
])
def test_text_columns_not_named_are_refused_with_the_way_out(sheet, keywords, error, message):
    frame, _ = sheet
    with pytest.raises(error, match=message):
        tesmar.Reference(frame, **keywords)


def test_fit_drops_the_columns_from_both_frames(sheet):
    frame, samples = sheet
    fits = tesmar.fit(frame, samples, groups="Pop", drop=["Region"])
    expected = tesmar.fit(tesmar.Reference(frame.drop(columns=["Region"]), groups="Pop"),
                          samples.drop(columns=["Region"]))
    assert joined(fits) == joined(expected)
    assert fits[1].best.populations[0] == "Papuan"
    with pytest.raises(ValueError, match="drop: no column 'Area' in the reference or the samples"):
        tesmar.fit(frame, samples, groups="Pop", drop=["Region", "Area"])
    with pytest.raises(TypeError, match=r"samples: the column\(s\) 'Region' are not numbers"):
        tesmar.fit(tesmar.Reference(frame, groups="Pop", drop="Region"), samples)


def here():
    import inspect
    return inspect.currentframe().f_back.f_lineno


def test_notes_are_warnings_at_the_callers_line(sheet):
    """Whether the package's Python code or its compiled part issues a note, and however
    deep inside the package, the warning points at the line that called the package."""
    frame, samples = sheet
    holed = frame.copy()
    holed.iloc[0, 2] = np.inf  # read as 0, with a note
    extra = samples.drop(columns=["Region"]).assign(extra=1.0)  # a column left out, with a note
    reference = EXAMPLES / "reference.txt"
    calls = [
        (lambda: tesmar.Reference(holed, groups="Pop", drop="Region"), here()),
        (lambda: tesmar.fit(holed, samples, groups="Pop", drop="Region"), here()),
        (lambda: tesmar.fit(frame, extra, groups="Pop", drop="Region"), here()),
        (lambda: tesmar.Reference.from_file(reference), here()),
        (lambda: tesmar.fit_file(SAMPLES, reference, header=True, refheader=True), here()),
    ]
    for call, line in calls:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            call()
        notes = [w for w in caught if issubclass(w.category, tesmar.InputNote)]
        assert notes, line
        for w in notes:
            assert (w.filename, w.lineno) == (__file__, line), str(w.message)


def test_notes_before_a_failure_point_at_the_callers_line(tmp_path):
    """Notes gathered before an error are issued by the compiled part; they too point at
    the caller."""
    (tmp_path / "s.txt").write_text("A\t1\t2\t3\n")
    (tmp_path / "r.txt").write_text("P\t1\t0\t0\nQ\t0\t1\t0\n")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with pytest.raises(tesmar.Error):
            line = here() + 1
            tesmar.fit_file(tmp_path / "s.txt", tmp_path / "r.txt", header="Yes")
    notes = [w for w in caught if issubclass(w.category, tesmar.InputNote)]
    assert notes
    for w in notes:
        assert (w.filename, w.lineno) == (__file__, line), str(w.message)
