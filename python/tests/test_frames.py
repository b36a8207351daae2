"""pandas and numpy in: DataFrames, Series and arrays give the command line's result
lines for the same numbers; columns are matched to components by label; columns that
are not numbers are refused by name; grouping on a frame follows -refgroup."""
import math
import re
import warnings

import numpy as np
import pandas as pd
import pytest

import tesmar
from conftest import EXAMPLES, joined, random_table, write_table

SAMPLES = EXAMPLES / "samples.txt"
REFERENCE = EXAMPLES / "reference.txt"

pytestmark = pytest.mark.filterwarnings("ignore:.*band answer of the result line:tesmar.InputNote")


@pytest.fixture(scope="module")
def tables():
    """The shipped example as pandas reads it: names in the index."""
    return (pd.read_csv(REFERENCE, sep="\t", index_col=0), pd.read_csv(SAMPLES, sep="\t", index_col=0))


@pytest.fixture(scope="module")
def cli_lines(tmp_path_factory):
    """The command line's result file for the shipped example, by sample."""
    import subprocess

    from conftest import cli_path
    out = tmp_path_factory.mktemp("cli") / "example.out"
    subprocess.run([str(cli_path()), "-file", str(SAMPLES), "-ref", str(REFERENCE), "-refpops", "12",
                    "-header", "yes", "-refheader", "yes", "-out", str(out)], check=True, capture_output=True)
    return out.read_bytes()


def by_sample(result_file):
    return {line.split(b"  ", 1)[0]: line + b"\n" for line in result_file.splitlines()}


# Each form of the reference and of the samples, made from the frames pandas read.
REFERENCES = {
    "frame-indexed": lambda r: r,
    "frame-names-in-first-column": lambda r: r.reset_index(),
    "frame-float32": lambda r: r.astype(np.float32),
    "frame-nullable-floats": lambda r: r.astype("Float64"),
    "pair-of-list-and-array": lambda r: (list(r.index), r.to_numpy()),
    "reference-from-frame": lambda r: tesmar.Reference(r),
}
SAMPLE_FORMS = {
    "frame-indexed": lambda s: s,
    "frame-names-in-first-column": lambda s: s.reset_index(),
    "frame-string-dtype-names": lambda s: s.reset_index().astype({"Sample": "string"}),
    "pair-of-index-and-array": lambda s: (s.index, s.to_numpy()),
    "path": lambda s: None,
}


@pytest.mark.parametrize("reference_form", REFERENCES, ids=list(REFERENCES))
@pytest.mark.parametrize("samples_form", SAMPLE_FORMS, ids=list(SAMPLE_FORMS))
def test_every_form_fits_like_the_command_line(tables, cli_lines, reference_form, samples_form):
    reference, samples = tables
    given = SAMPLE_FORMS[samples_form](samples)
    if given is None:
        fits = tesmar.fit(REFERENCES[reference_form](reference), SAMPLES, header=True)
    else:
        fits = tesmar.fit(REFERENCES[reference_form](reference), given)
    assert joined(fits) == cli_lines


def test_a_series_is_one_sample(tables, cli_lines):
    reference, samples = tables
    expected = by_sample(cli_lines)
    for name in ["S01", "S17", "S30"]:
        (f,) = tesmar.fit(reference, samples.loc[name])
        assert f.sample == name
        assert joined([f]).split(b"fractP1")[1:] == expected[name.encode()].split(b"fractP1")[1:]
    # Its index labels are matched to the components as a frame's columns are.
    (shuffled,) = tesmar.fit(reference, samples.loc["S05"][::-1])
    (plain,) = tesmar.fit(reference, samples.loc["S05"])
    assert tesmar.result_line(shuffled) == tesmar.result_line(plain)


def test_the_frame_index_names_the_samples_and_the_records_keep_it(tables):
    reference, samples = tables
    renamed = samples.rename(index=lambda s: f"person {s}")
    fits = tesmar.fit(reference, renamed)
    assert [f.sample for f in fits] == list(renamed.index)
    # A default index with numbers in the first column: the index gives the names.
    numbered = samples.reset_index(drop=True)
    assert [f.sample for f in tesmar.fit(reference, numbered)] == [str(i) for i in range(30)]


@pytest.mark.parametrize("change", ["reversed", "shuffled", "extra-column"])
def test_sample_columns_are_matched_to_the_components_by_label(tables, cli_lines, change):
    reference, samples = tables
    if change == "reversed":
        given = samples[samples.columns[::-1]]
    elif change == "shuffled":
        given = samples[list(np.random.default_rng(5).permutation(samples.columns))]
    else:
        given = samples.assign(Neanderthal=1.5)
    assert list(given.columns) != list(reference.columns)
    with warnings.catch_warnings(record=True) as warned:
        warnings.simplefilter("always")
        fits = tesmar.fit(reference, given)
    assert joined(fits) == cli_lines
    left_out = [str(w.message) for w in warned if "left out" in str(w.message)]
    if change == "extra-column":
        assert left_out == ["note: the samples' column(s) 'Neanderthal' name no component of the reference and "
                            "are left out"]
        assert fits.notes[0] == left_out[0]
    else:
        assert left_out == []


def test_a_reference_read_with_a_header_names_the_components_too(tables, cli_lines):
    _, samples = tables
    reference = tesmar.Reference.from_file(REFERENCE, header=True)
    assert reference.component_names == list(samples.columns)
    assert joined(tesmar.fit(reference, samples[samples.columns[::-1]])) == cli_lines


def test_columns_without_labels_are_taken_in_order(tables, cli_lines):
    reference, samples = tables
    unlabelled = pd.DataFrame(samples.to_numpy(), index=samples.index)
    assert joined(tesmar.fit(reference, unlabelled)) == cli_lines
    assert joined(tesmar.fit(pd.DataFrame(reference.to_numpy(), index=reference.index), samples)) == cli_lines


def test_a_component_without_a_column_is_refused(tables):
    reference, samples = tables
    with pytest.raises(ValueError, match="no column for the reference's component.*'Baltic'"):
        tesmar.fit(reference, samples.rename(columns={"Baltic": "baltic"}))


@pytest.mark.parametrize("what", ["reference", "samples"])
@pytest.mark.parametrize("bad", [
    {"Region": "Europe"},
    {"Region": "Europe", "Checked": True},
    {"When": pd.Timestamp("2024-01-01")},
])
def test_columns_that_are_not_numbers_are_refused_by_name(tables, what, bad):
    reference, samples = tables
    frames = {"reference": reference, "samples": samples}
    frames[what] = frames[what].assign(**bad)
    with pytest.raises(TypeError) as info:
        tesmar.fit(frames["reference"], frames["samples"])
    message = str(info.value)
    assert message.startswith(f"{what}: the column(s) ")
    for name in bad:
        assert repr(name) in message
    assert "North_Atlantic" not in message


def test_series_mistakes(tables):
    reference, samples = tables
    with pytest.raises(ValueError, match="give it the sample's name"):
        tesmar.fit(reference, pd.Series(samples.iloc[0].to_numpy()))
    with pytest.raises(TypeError, match="not numbers"):
        tesmar.fit(reference, pd.Series(["a"] * 12, index=samples.columns, name="x"))


def test_infinite_values_in_a_frame_read_as_zero_with_a_note(tables):
    """(Missing values are refused or dropped: test_missing.py.)"""
    reference, samples = tables
    holes = samples.copy()
    holes.iloc[2, 4] = np.inf
    zeros = samples.copy()
    zeros.iloc[2, 4] = 0.0
    with pytest.warns(tesmar.InputNote, match=r"first: 'inf' at sample 'S03' column 5"):
        fits = tesmar.fit(reference, holes)
    assert joined(fits) == joined(tesmar.fit(reference, zeros))


# ---- Grouping on a frame.

def individuals(rng):
    """A sheet of individuals `Pop:ind` of 5 populations, some rows with no separator
    (a population of their own), and samples mixed from them."""
    pops = ["Basque", "Sardinian", "Yoruba", "Han Chinese", "Papuan"]
    names = [f"{pops[i % 5]}:{i}" for i in range(23)] + ["Mbuti", "Karitiana"]
    rows = random_table(rng, names, 6, "pca")
    return names, rows


@pytest.fixture
def grouped_cli(cli, tmp_path, rng):
    names, rows = individuals(rng)
    samples = [[sum(rows[p][c] for p in (0, 6, 24)) / 3 + 0.001 * c for c in range(6)],
               [rows[3][c] * 0.7 + rows[9][c] * 0.3 for c in range(6)], rows[23]]
    ref_path = write_table(tmp_path / "ref.csv", names, rows, ",", ["id"] + [f"PC{c}" for c in range(1, 7)])
    sam_path = write_table(tmp_path / "s.csv", ["a", "b", "c"], samples, ",", ["id"] + [f"PC{c}" for c in range(1, 7)])
    run = cli(sam_path, ref_path, len(names), tmp_path, delim="comma", header="yes", refheader="yes",
              refgroup="colon", components=6)
    assert run.returncode == 0, run.stderr
    frame = pd.read_csv(ref_path, index_col=0)
    frame.attrs["path"] = ref_path
    return frame, pd.read_csv(sam_path, index_col=0), run


def population_of(name):
    return name.split(":")[0]


@pytest.mark.parametrize("how", [
    "refgroup-colon", "refgroup-keyword", "groups-dict", "groups-series", "groups-function", "groups-list",
    "groups-column", "groups-dict-leaving-rows-out", "reference-then-fit",
])
def test_grouping_a_frame_fits_like_refgroup(grouped_cli, how):
    frame, samples, run = grouped_cli
    names = list(frame.index)
    groups = {name: population_of(name) for name in names}
    options = {
        "refgroup-colon": dict(refgroup=":"),
        "refgroup-keyword": dict(refgroup="colon"),
        "groups-dict": dict(groups=groups),
        "groups-series": dict(groups=pd.Series(groups)),
        "groups-function": dict(groups=population_of),
        "groups-list": dict(groups=[population_of(n) for n in names]),
        "groups-dict-leaving-rows-out": dict(groups={n: g for n, g in groups.items() if ":" in n}),
        "reference-then-fit": dict(),
    }.get(how)
    with pytest.warns(tesmar.InputNote) as warned:
        if how == "groups-column":
            reference, options = frame.assign(population=[population_of(n) for n in names]), dict(groups="population")
        elif how == "reference-then-fit":
            reference = tesmar.Reference(frame, groups=population_of)
        else:
            reference = frame
        fits = tesmar.fit(reference, samples, **options)
    assert joined(fits) == run.results
    grouped = [str(w.message) for w in warned if "rows became" in str(w.message)]
    how_grouped = "the text before ':'" if how.startswith("refgroup") else "the groups given"
    assert len(grouped) == 1, grouped
    assert re.fullmatch(r"note: the reference given: 25 rows became 7 populations of "
                        r"(\d+ to \d+ rows|\d+ rows each) \(grouped by " + re.escape(how_grouped) + r"\)",
                        grouped[0]), grouped


def test_a_grouped_reference_holds_the_libraries_means(grouped_cli):
    """The means are those of -refgroup (the library's), not pandas' own: the frame
    grouped gives the numbers of the same sheet read and grouped from its file."""
    frame, _, _ = grouped_cli
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", tesmar.InputNote)
        by_frame = tesmar.Reference(frame, refgroup=":")
        by_file = tesmar.Reference.from_file(frame.attrs["path"], delim="comma", header=True, refgroup="colon")
    assert by_frame.names == by_file.names == ["Basque", "Sardinian", "Yoruba", "Han Chinese", "Papuan", "Mbuti",
                                               "Karitiana"]
    assert by_frame.values == by_file.values
    assert by_frame.component_names == by_file.component_names == [f"PC{c}" for c in range(1, 7)]
    # A population of one row is that row, narrowed to single precision.
    assert list(np.float32(by_frame.values[5])) == list(frame.loc["Mbuti"].to_numpy(dtype=np.float32))


def test_grouping_mistakes(grouped_cli):
    frame, samples, _ = grouped_cli
    with pytest.raises(TypeError, match="not both"):
        tesmar.Reference(frame, refgroup=":", groups=population_of)
    with pytest.raises(ValueError, match="3 groups for 25 rows"):
        tesmar.Reference(frame, groups=["A", "B", "C"])
    with pytest.raises(tesmar.Error, match="leaves 2 population"):
        tesmar.Reference(frame, groups=lambda name: "A" if "a" in name else "B")


def test_a_header_that_names_only_some_components_leaves_the_columns_in_order(tmp_path):
    (tmp_path / "r.txt").write_text("id\tK1\tK2\nA\t1\t0\t0\nB\t0\t1\t0\nC\t0\t0\t1\nD\t0.5\t0.5\t0\n")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", tesmar.InputNote)
        reference = tesmar.Reference.from_file(tmp_path / "r.txt", header=True, components=3)
        assert reference.component_names == ["K1", "K2"]
        samples = pd.DataFrame([[0.2, 0.3, 0.5]], index=["x"], columns=["K3", "K1", "K2"])
        by_frame = tesmar.fit(reference, samples)
        by_pair = tesmar.fit(reference, (["x"], [[0.2, 0.3, 0.5]]))
    assert joined(by_frame) == joined(by_pair)
