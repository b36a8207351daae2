"""Missing values (NaN, None, pandas' NA) in frames, Series, arrays and sequences are
never read as 0: each is refused by its sample (or population) and column with the
ways out, or with missing="drop" its row is left out with a note saying how many.
Tables read from files keep the command line's reading."""
import math

import numpy as np
import pandas as pd
import pytest

import tesmar
from conftest import EXAMPLES, joined

SAMPLES = EXAMPLES / "samples.txt"
REFERENCE = EXAMPLES / "reference.txt"

pytestmark = pytest.mark.filterwarnings("ignore:.*band answer of the result line:tesmar.InputNote")

FIX = 'a missing value is not read as 0: fill it in, or give missing="drop" to leave out the'


@pytest.fixture(scope="module")
def tables():
    return (pd.read_csv(REFERENCE, sep="\t", index_col=0), pd.read_csv(SAMPLES, sep="\t", index_col=0))


def holed(frame, cells):
    out = frame.copy()
    for row, column in cells:
        out.iloc[row, column] = np.nan
    return out


# Each case: what is given, and the message's place. `make(reference, samples)` gives
# the arguments of fit; the columns are the example's (East_Med is the fifth).
def _samples_frame(r, s):
    return r, holed(s, [(2, 4), (5, 1), (5, 2)])


def _samples_array(r, s):
    values = s.to_numpy().copy()
    values[6, 0] = np.nan
    return r, (list(s.index), values)


def _samples_rows_with_none(r, s):
    rows = s.to_numpy().tolist()
    rows[0][11] = None
    return r, (list(s.index), rows)


def _samples_nullable(r, s):
    frame = s.astype("Float64")
    frame.iloc[3, 2] = pd.NA
    return r, frame


def _series(r, s):
    one = s.iloc[8].copy()
    one.iloc[3] = np.nan
    return r, one


def _reference_frame(r, s):
    return holed(r, [(1, 0), (4, 7)]), s


def _reference_pair(r, s):
    rows = r.to_numpy().tolist()
    rows[2][5] = None
    return (list(r.index), rows), s


def _reordered_columns(r, s):
    # matched by label: the place is the reference's column and label
    frame = holed(s, [(9, 4)])
    return r, frame[list(reversed(frame.columns))]


CASES = [
    (_samples_frame, "the samples given: sample 'S03' has no value in column 5 ('East_Med') (2 samples have "
                     "missing values); " + FIX + " samples with missing values"),
    (_samples_array, "the samples given: sample 'S07' has no value in column 1; " + FIX +
                     " samples with missing values"),
    (_samples_rows_with_none, "the samples given: sample 'S01' has no value in column 12; " + FIX +
                              " samples with missing values"),
    (_samples_nullable, "sample 'S04' has no value in column 3 ("),
    (_series, "the samples given: sample 'S09' has no value in column 4 ("),
    (_reference_frame, "the reference given: population 'Lithuanian' has no value in column 1 ("),
    (_reference_pair, "the reference given: population 'Sardinian' has no value in column 6; " + FIX +
                      " populations with missing values"),
    (_reordered_columns, "sample 'S10' has no value in column 5 ('East_Med')"),
]


@pytest.mark.parametrize("make, message", CASES, ids=[c[0].__name__.strip("_") for c in CASES])
def test_a_missing_value_is_refused_by_name(tables, make, message):
    reference, samples = make(*tables)
    with pytest.raises(tesmar.Error) as refused:
        tesmar.fit(reference, samples)
    assert message in str(refused.value)
    assert refused.value.kind == "input"


@pytest.mark.parametrize("make", [c[0] for c in CASES], ids=[c[0].__name__.strip("_") for c in CASES])
def test_missing_drop_leaves_out_the_rows_with_missing_values(tables, make):
    """The fits are those of the tables without those rows (pandas' dropna), with one
    note saying how many."""
    reference, samples = make(*tables)

    def without_missing(table, kind):
        if isinstance(table, tuple):
            frame = pd.DataFrame(np.array(table[1], dtype=float), index=table[0])
        elif isinstance(table, pd.Series):
            frame = table.to_frame().T
        else:
            frame = table.astype(float)
        dropped = frame.dropna()
        return dropped, len(frame) - len(dropped)

    ref_kept, ref_dropped = without_missing(reference, "reference")
    samples_kept, samples_dropped = without_missing(samples, "samples")
    with pytest.warns(tesmar.InputNote) as warned:
        fits = tesmar.fit(reference, samples, missing="drop")
    notes = [n for n in fits.reference.notes + fits.notes if "missing values left out" in n]
    expected = []
    if ref_dropped:
        expected.append(f"note: the reference given: {ref_dropped} population{'s' * (ref_dropped > 1)} with "
                        f"missing values left out (missing=\"drop\"; first: population ")
    if samples_dropped:
        expected.append(f"note: the samples given: {samples_dropped} sample{'s' * (samples_dropped > 1)} with "
                        f"missing values left out (missing=\"drop\"; first: sample ")
    assert [n[:len(e)] for n, e in zip(notes, expected)] == expected and len(notes) == len(expected)
    assert any("missing values left out" in str(w.message) for w in warned)

    ref_kept.columns = tables[0].columns if ref_kept.shape[1] == tables[0].shape[1] else ref_kept.columns
    if samples_kept.shape[1] == len(tables[1].columns) and not isinstance(samples, tuple):
        samples_kept.columns = samples.index if isinstance(samples, pd.Series) else samples.columns
    expected_fits = tesmar.fit(ref_kept, samples_kept)
    assert [f.sample for f in fits] == list(samples_kept.index)
    assert joined(fits) == joined(expected_fits)
    assert len(fits) == (1 if isinstance(samples, pd.Series) else len(tables[1])) - samples_dropped


def test_missing_drop_in_a_reference_of_its_own(tables):
    reference, _ = tables
    with pytest.raises(tesmar.Error, match="population 'Armenian' has no value in column 3 "):
        tesmar.Reference(holed(reference, [(3, 2)]))
    with pytest.warns(tesmar.InputNote, match="1 population with missing values left out"):
        kept = tesmar.Reference(holed(reference, [(3, 2)]), missing="drop")
    assert kept.names == [n for n in reference.index if n != "Armenian"]
    assert np.array_equal(np.float32(kept.values), np.float32(reference.drop(index="Armenian").to_numpy()))


def test_every_row_dropped_gives_no_fits(tables):
    reference, samples = tables
    empty = samples.copy()
    empty.iloc[:, 0] = np.nan
    with pytest.warns(tesmar.InputNote, match="30 samples with missing values left out"):
        assert len(tesmar.fit(reference, empty, missing="drop")) == 0


def test_missing_takes_refuse_or_drop(tables):
    reference, samples = tables
    for wrong in ("zero", "Drop", None, 0):
        with pytest.raises(ValueError, match='missing takes "refuse" .* or "drop"'):
            tesmar.fit(reference, samples, missing=wrong)


def test_a_file_keeps_the_command_lines_reading(tmp_path):
    """A field 'nan' or 'NA' in a file is a field that is not a number, read as 0 with
    the command line's note, as before."""
    lines = SAMPLES.read_text().splitlines()
    fields = lines[3].split("\t")
    fields[2] = "nan"
    lines[3] = "\t".join(fields)
    fields = lines[4].split("\t")
    fields[1] = "NA"
    lines[4] = "\t".join(fields)
    path = tmp_path / "samples.txt"
    path.write_text("\n".join(lines) + "\n")
    with pytest.warns(tesmar.InputNote, match=r"2 value field\(s\) were not numbers .* read as 0 \(first: 'nan'"):
        fits = tesmar.fit_file(path, REFERENCE, 12, header=True, refheader=True)
    assert len(fits) == 30
    for kept in (fits[2], fits[3]):
        assert not math.isnan(kept.score)
    with pytest.raises(TypeError, match="missing= is for frames and arrays"):
        tesmar.fit_file(path, REFERENCE, 12, header=True, refheader=True, missing="drop")
