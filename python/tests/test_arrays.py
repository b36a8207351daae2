"""Arrays in give the answers that files in give; the records, the frame, the notes."""
import math
import subprocess
import sys
import warnings

import numpy as np
import pandas as pd
import pytest

import tesmar
from conftest import EXAMPLES, joined, mixtures, module_env, random_table, write_table

SAMPLES = EXAMPLES / "samples.txt"
REFERENCE = EXAMPLES / "reference.txt"


def read_table(path):
    """Names and values of a tab-separated table with a header line, read by Python."""
    lines = path.read_text().splitlines()[1:]
    names = [line.split("\t")[0] for line in lines if line]
    values = [[float(v) for v in line.split("\t")[1:]] for line in lines if line]
    return names, values


@pytest.fixture(scope="module")
def example():
    reference = tesmar.Reference.from_file(REFERENCE, header=True)
    fits = tesmar.fit(reference, SAMPLES, header=True, top=2)
    return reference, fits


def test_reference_from_file_and_from_arrays_agree(example):
    reference, _ = example
    names, values = read_table(REFERENCE)
    assert len(reference) == 12 and reference.components == 12
    assert reference.names == names
    assert reference.values == values  # 75.49 reads back as 75.49: the shortest text of the float
    built = tesmar.Reference(names, values)
    assert (built.names, built.values) == (reference.names, reference.values)
    assert built.notes == reference.notes == []


@pytest.mark.parametrize("convert", [
    lambda v: v,                                   # lists of Python floats
    lambda v: np.array(v),                         # float64 array
    lambda v: np.array(v, dtype=np.float32),       # float32: the values the library holds
    lambda v: pd.DataFrame(v),                     # a frame
    lambda v: tuple(tuple(row) for row in v),      # tuples
    lambda v: np.asfortranarray(np.array(v)),      # column-major
], ids=["lists", "float64", "float32", "frame", "tuples", "fortran-order"])
def test_arrays_in_same_fits_as_files_in(example, convert):
    _, from_files = example
    ref_names, ref_values = read_table(REFERENCE)
    names, values = read_table(SAMPLES)
    reference = tesmar.Reference(pd.Index(ref_names), convert(ref_values))
    fits = tesmar.fit(reference, (names, convert(values)), top=2)
    assert joined(fits) == joined(from_files)
    assert tesmar.report_text(fits) == tesmar.report_text(from_files)


@pytest.mark.filterwarnings("ignore::tesmar.InputNote")  # lines and values left out, as asked
def test_the_reference_read_decides_the_shape():
    """refpops None reads every data line; components None is refpops when refpops is
    given (the command line's rule), else the first data line's value count."""
    every = tesmar.Reference.from_file(REFERENCE, header=True)
    assert (len(every), every.components) == (12, 12)
    first = tesmar.Reference.from_file(REFERENCE, header=True, refpops=5)
    assert (len(first), first.components) == (5, 5)
    assert first.names == every.names[:5]
    assert first.values == [row[:5] for row in every.values[:5]]
    wide = tesmar.Reference.from_file(REFERENCE, header="yes", refpops="4", components=12)
    assert wide.values == every.values[:4]
    narrow = tesmar.Reference.from_file(REFERENCE, header=True, components=3)
    assert (len(narrow), narrow.values[2]) == (12, every.values[2][:3])


def test_a_header_read_as_data_gives_zeros_and_a_note():
    with pytest.warns(tesmar.InputNote, match="were not numbers"):
        reference = tesmar.Reference.from_file(REFERENCE, header=False)
    assert len(reference) == 13 and reference.names[0] == "Population"
    assert reference.values[0] == [0.0] * 12
    assert len(reference.notes) == 2
    assert "line 1 looks like a header line" in reference.notes[0]
    # Not given, the header line is detected as the command line detects it.
    with pytest.warns(tesmar.InputNote, match="a header line \\(detected"):
        detected = tesmar.Reference.from_file(REFERENCE)
    assert len(detected) == 12 and detected.names[0] != "Population"


def test_values_that_are_not_numbers_read_as_zero(example):
    """inf and values beyond single precision count as 0 with a note, as fields that are
    not numbers do in a table (a missing value, NaN, is refused: test_missing.py)."""
    names, values = read_table(SAMPLES)
    holes = [row[:] for row in values]
    holes[4][2] = -1e300
    holes[7][0] = math.inf
    holes[7][1] = 1e39
    zeros = [row[:] for row in values]
    zeros[4][2] = zeros[7][0] = zeros[7][1] = 0.0
    reference = example[0]
    with pytest.warns(tesmar.InputNote) as warned:
        fits = tesmar.fit(reference, (names, np.array(holes)))
    assert fits.notes[0] == ("note: 3 value field(s) were not numbers (or were out of range) and were read as 0 "
                             "(first: '-1e+300' at sample 'S05' column 3)")
    assert all("band answer of the result line" in note for note in fits.notes[1:])
    assert [str(w.message) for w in warned] == fits.notes
    assert joined(fits) == joined(tesmar.fit(reference, (names, zeros)))

    ref_names, ref_values = read_table(REFERENCE)
    ref_values[1][0] = -math.inf
    with pytest.warns(tesmar.InputNote, match="first: '-inf' at population 'Lithuanian' column 1"):
        built = tesmar.Reference(ref_names, ref_values)
    assert built.values[1][0] == 0.0


def test_notes_can_be_silenced_and_stay_in_the_result(tmp_path):
    (tmp_path / "s.txt").write_text("A\t1\t2\nB\t1\t2\t3\n")
    ref = tmp_path / "r.txt"
    ref.write_text("P\t1\t0\t0\nQ\t0\t1\t0\nR\t0\t0\t1\n")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        warnings.simplefilter("ignore", tesmar.InputNote)
        fits = tesmar.fit(tesmar.Reference.from_file(ref), tmp_path / "s.txt")
    assert fits.notes[0] == (f"note: sample file '{tmp_path / 's.txt'}' line 1 has 2 value(s) for 3 components; "
                             "the missing ones count as 0")
    assert all("band answer of the result line" in note for note in fits.notes[1:])


def test_records(example):
    _, fits = example
    f = fits[0]
    assert isinstance(fits, list) and len(fits) == 30
    assert (f.sample, f.populations) == ("S01", ["Armenian", "Saudi", "English"])
    # Single-precision results, given as the shortest decimals that read back as them.
    assert f.proportions == [0.43076923, 0.32692307, 0.24230772]
    assert np.float32(f.score) == np.float32(13.450115)
    assert (f.fractP1, f.fractPcount1, f.fractPcount2) == (20.0, 4, 24)
    assert tesmar.result_line(f) == ("S01  fractP1: 20 fractPcount1: 4 Armenian 0.430769 Saudi 0.326923 "
                                     "English 0.242308 score: 13.4501 fractP2: 5.19481 fractPcount2: 24\n")
    assert "S01" in repr(f) and "Armenian" in repr(f)
    for f in fits:
        assert len(f.populations) == len(f.proportions) <= 3
        assert all(p > 0 for p in f.proportions)


SQUARE = tesmar.Reference(["A", "B", "C", "D"], [[1, 0, 0], [0, 1, 0], [0, 0, 1], [0.5, 0.5, 0]])


def test_two_population_fit_pads_the_line():
    (f,) = tesmar.fit(SQUARE, (["x"], [[0, 1, 0]]), a1=0, a2=0, a3=0)
    assert (f.populations, f.proportions, f.score) == (["B", "D"], [0.975, 0.025], 0.025000017)
    assert tesmar.result_line(f) == ("x  fractP1: 4.7619 fractPcount1: 1 B 0.975 D 0.025 - - score: 0.025 "
                                     "fractP2: 0.4329 fractPcount2: 2\n")
    frame = tesmar.to_frame([f])
    assert frame.band_pop3["x"] is None and math.isnan(frame.band_share3["x"])
    assert (frame.band_pop2["x"], frame.band_share2["x"]) == ("D", 0.025)


def test_pandas_is_imported_only_for_a_frame():
    code = (
        "import sys, tesmar\n"
        f"ref = tesmar.Reference.from_file({str(REFERENCE)!r}, header=True)\n"
        f"fits = tesmar.fit(ref, {str(SAMPLES)!r}, header=True)\n"
        "assert 'pandas' not in sys.modules, 'pandas imported'\n"
        "tesmar.to_frame(fits)\n"
        "assert 'pandas' in sys.modules\n")
    subprocess.run([sys.executable, "-c", code], check=True, env=module_env())


def test_thread_counts_give_the_same_bits(rng):
    names = [f"P{i}" for i in range(9)]
    rows = random_table(rng, names, 9, "pca")
    samples = mixtures(rng, rows, 300, 0.01)
    sample_names = [f"s{i}" for i in range(len(samples))]
    reference = tesmar.Reference(names, rows)
    lines = {threads: joined(tesmar.fit(reference, (sample_names, samples), threads=threads, step=0.02))
             for threads in (1, 2, 0)}
    assert lines[1] == lines[2] == lines[0]
    assert lines[1].count(b"\n") == 300


def test_identifiers_keep_their_bytes(tmp_path, rng):
    """Bytes that are not UTF-8 come back as surrogate escapes and go out unchanged,
    also when the names are handed back in."""
    names = [b"Fran\xe7ais", "K\u00f8benhavn", "Pop C", "Pop D"]
    rows = random_table(rng, names, 4, "admixture")
    ref_path = write_table(tmp_path / "r.txt", names, rows)
    reference = tesmar.Reference.from_file(ref_path)
    assert reference.names[0] == "Fran\udce7ais"
    again = tesmar.Reference(reference.names, reference.values)
    sample = (["x\udcff"], [rows[0]])
    a, b = tesmar.fit(reference, sample)[0], tesmar.fit(again, sample)[0]
    assert tesmar.result_line(a) == tesmar.result_line(b)
    assert tesmar.result_line(a).encode("utf-8", "surrogateescape").startswith(b"x\xff  fractP1:")
    assert b" Fran\xe7ais 0." in tesmar.result_line(a).encode("utf-8", "surrogateescape")


def test_empty_samples(example):
    assert tesmar.fit(example[0], ([], [])) == []
    assert tesmar.fit(example[0], ([], np.zeros((0, 12)))) == []


def test_fit_file_options_as_text_numbers_or_booleans(tmp_path):
    as_text = tesmar.fit_file(SAMPLES, REFERENCE, "12", header="YES", refheader="yes", step="0.04", a1="0.3",
                              choosebest="2", threads="1", kernel="reference")
    as_values = tesmar.fit_file(str(SAMPLES).encode(), REFERENCE, np.int64(12), header=True, refheader=True,
                                step=np.float32(0.04), a1=0.3, choosebest=2, threads=np.int32(1))
    assert joined(as_text) == joined(as_values)
    assert as_values.reference.names == tesmar.Reference.from_file(REFERENCE, header=True).names
    assert tesmar.fit_file(SAMPLES, REFERENCE, 12, header=True, refheader=True, combinatorics=False) == []
