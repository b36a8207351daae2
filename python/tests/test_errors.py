"""Bad inputs and settings raise tesmar.Error (a ValueError) with the command line's
message; what only Python can get wrong raises the usual Python exceptions."""
import numpy as np
import pytest

import tesmar
from conftest import EXAMPLES, neutral

SAMPLES = EXAMPLES / "samples.txt"
REFERENCE = EXAMPLES / "reference.txt"


def utf16_table(tmp_path):
    path = tmp_path / "utf16.txt"
    path.write_bytes("A\t1\t2\t3\nB\t3\t2\t1\nC\t1\t1\t1\n".encode("utf-16"))
    return path


# (id, samples, reference, refpops, options, kind); a callable stands for a file made
# in the test's directory.
CASES = [
    ("no-sample-file", "nope.txt", REFERENCE, 12, {}, "io"),
    ("no-reference-file", SAMPLES, "nope.txt", 12, {}, "io"),
    ("sample-file-is-a-directory", EXAMPLES, REFERENCE, 12, {}, "io"),
    ("refpops-below-3", SAMPLES, REFERENCE, 2, {}, "settings"),
    ("refpops-out-of-range", SAMPLES, REFERENCE, "99999999999", {}, "settings"),
    ("refpops-beyond-the-table", SAMPLES, REFERENCE, 20, {"refheader": "yes"}, "input"),
    ("step-below-a-thousandth", SAMPLES, REFERENCE, 12, {"step": 0.0001}, "settings"),
    ("threads-beyond-256", SAMPLES, REFERENCE, 12, {"threads": 300}, "settings"),
    ("no-component", SAMPLES, REFERENCE, 12, {"components": 0}, "settings"),
    ("unknown-kernel", SAMPLES, REFERENCE, 12, {"kernel": "sse9"}, "settings"),
    ("negative-top", SAMPLES, REFERENCE, 12, {"top": -1}, "settings"),
    ("utf16-reference", SAMPLES, utf16_table, 3, {}, "input"),
    ("chunk-beyond-its-count", SAMPLES, REFERENCE, 12, {"chunk": "4/3"}, "settings"),
]


def resolve(value, tmp_path):
    return value(tmp_path) if callable(value) else value


@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_fit_file_raises_the_command_lines_message(cli, tmp_path, case):
    _, samples, reference, refpops, options, kind = case
    samples, reference = resolve(samples, tmp_path), resolve(reference, tmp_path)
    run = cli(samples, reference, refpops, tmp_path, **options)
    assert run.returncode == 1
    with pytest.raises(tesmar.Error) as info:
        tesmar.fit_file(samples, reference, refpops, **options)
    assert neutral(str(info.value)) == run.message
    assert info.value.kind == kind
    assert isinstance(info.value, ValueError)


@pytest.mark.parametrize("reference, refpops, kind", [
    ("nope.txt", 12, "io"), (REFERENCE, 2, "settings"), (REFERENCE, 20, "input"), (utf16_table, 3, "input")])
def test_reference_from_file_raises_the_command_lines_message(cli, tmp_path, reference, refpops, kind):
    reference = resolve(reference, tmp_path)
    run = cli(SAMPLES, reference, refpops, tmp_path)
    with pytest.raises(tesmar.Error, match="^") as info:
        tesmar.Reference.from_file(reference, refpops=refpops)
    assert (neutral(str(info.value)), info.value.kind) == (run.message, kind)


@pytest.mark.parametrize("options", [{"step": 0.0001}, {"threads": 300}, {"top": -1}, {"step": "abc"}])
def test_fit_settings_raise_the_command_lines_message(cli, tmp_path, options):
    run = cli(SAMPLES, REFERENCE, 12, tmp_path, **options)
    reference = tesmar.Reference.from_file(REFERENCE, header=True)
    with pytest.raises(tesmar.Error) as info:
        tesmar.fit(reference, SAMPLES, header=True, **options)
    assert neutral(str(info.value)) == run.message


def test_fit_missing_sample_file(cli, tmp_path):
    run = cli(tmp_path / "none.txt", REFERENCE, 12, tmp_path)
    reference = tesmar.Reference.from_file(REFERENCE, header=True)
    with pytest.raises(tesmar.Error, match="^cannot open sample file") as info:
        tesmar.fit(reference, tmp_path / "none.txt")
    assert neutral(str(info.value)) == run.message


def test_reference_without_enough_lines(tmp_path):
    path = tmp_path / "two.txt"
    path.write_text("A\t1\t2\nB\t2\t1\n")
    with pytest.raises(tesmar.Error, match="has 2 data lines; a reference needs at least 3 populations"):
        tesmar.Reference.from_file(path)
    with pytest.raises(tesmar.Error, match="first data line holds no value after the name, so the number of "
                       "components cannot be taken from it: check delim, or give components"):
        tesmar.Reference.from_file(REFERENCE, delim="comma", header=True)


REFERENCE_ROWS = [[1.0, 0.0], [0.0, 1.0], [0.5, 0.5]]

# (id, call, exception, message pattern)
PYTHON_CASES = [
    ("two-populations", lambda: tesmar.Reference(["A", "B"], [[1, 2], [2, 1]]), tesmar.Error,
     "a reference needs at least 3 populations"),
    ("names-and-rows-differ", lambda: tesmar.Reference(["A", "B"], REFERENCE_ROWS), ValueError,
     "2 names for 3 rows of reference values"),
    ("ragged-rows", lambda: tesmar.Reference(list("ABC"), [[1, 2], [1], [2, 2]]), ValueError,
     "row 2 has 1 values, row 1 has 2"),
    ("no-component", lambda: tesmar.Reference(list("ABC"), [[], [], []]), tesmar.Error,
     "a reference needs at least 1 component"),
    ("no-component-array", lambda: tesmar.Reference(list("ABC"), np.zeros((3, 0))), tesmar.Error,
     "a reference needs at least 1 component"),
    ("three-dimensional", lambda: tesmar.Reference(list("ABC"), np.zeros((3, 2, 2))), ValueError, "must be 2-D"),
    ("text-value", lambda: tesmar.Reference(list("ABC"), [[1, "x"], [1, 2], [2, 1]]), TypeError,
     "'x', which is not a number"),
    ("one-text-for-names", lambda: tesmar.Reference("ABC", REFERENCE_ROWS), TypeError, "sequence of names"),
    ("samples-with-too-few-values",
     lambda: tesmar.fit(tesmar.Reference(list("ABC"), REFERENCE_ROWS), (["s"], [[1.0]])), ValueError,
     "the samples have 1 values each; the reference has 2 components"),
    ("samples-not-a-pair", lambda: tesmar.fit(tesmar.Reference(list("ABC"), REFERENCE_ROWS), [[1.0, 2.0]]),
     TypeError, "a path, a DataFrame, a Series or a pair"),
    ("unknown-option", lambda: tesmar.fit_file(SAMPLES, REFERENCE, 12, refpop=12), TypeError,
     "unexpected option 'refpop'; it takes .*components"),
    ("output-file-option", lambda: tesmar.fit_file(SAMPLES, REFERENCE, 12, out="x.out"), TypeError,
     "unexpected option 'out'"),
    ("number-for-yes-no", lambda: tesmar.fit_file(SAMPLES, REFERENCE, 12, header=1), TypeError,
     "header takes True or False"),
    ("list-for-a-number", lambda: tesmar.fit_file(SAMPLES, REFERENCE, 12, step=[0.1]), TypeError,
     "step takes a number or text"),
    ("report-text-of-numbers", lambda: tesmar.report_text([1, 2]), TypeError, "takes Fit records .* not int"),
    ("report-text-of-names", lambda: tesmar.report_text(["S01"]), TypeError, "takes Fit records .* not str"),
    ("result-line-of-a-name", lambda: tesmar.result_line("S01"), TypeError, "incompatible function arguments"),
    ("reference-as-a-path", lambda: tesmar.fit(REFERENCE, SAMPLES), TypeError, "Reference.from_file"),
    # A missing label (None, NaN, pandas' NA) is no name: not a sample named "None" or "nan".
    ("reference-name-none", lambda: tesmar.Reference(["A", None, "C"], REFERENCE_ROWS), ValueError,
     r"row 2 has no name \(its name is None\): give every row a name"),
    ("sample-name-nan",
     lambda: tesmar.fit(tesmar.Reference(list("ABC"), REFERENCE_ROWS), (["s", float("nan")], [[1, 0], [0, 1]])),
     ValueError, r"row 2 has no name \(its name is NaN\)"),
    ("frame-index-nan",
     lambda: tesmar.fit(tesmar.Reference(list("ABC"), REFERENCE_ROWS),
                        __import__("pandas").DataFrame([[1.0, 0.0], [0.0, 1.0]], index=["s", np.nan])),
     ValueError, r"row 2 has no name \(its name is NaN\).*set_index"),
    ("frame-first-column-none",
     lambda: tesmar.Reference(__import__("pandas").DataFrame({"name": [None, "B", "C"], "x": [1.0, 0.0, 0.5],
                                                              "y": [0.0, 1.0, 0.5]})),
     ValueError, r"row 1 has no name \(its name is None\)"),
    ("frame-index-pandas-na",
     lambda: tesmar.fit(tesmar.Reference(list("ABC"), REFERENCE_ROWS),
                        __import__("pandas").DataFrame([[1.0, 0.0]],
                                                       index=__import__("pandas").Index([__import__("pandas").NA],
                                                                                        dtype="string"))),
     ValueError, r"row 1 has no name \(its name is <NA>\)"),
    ("reference-of-one-frame-and-values",
     lambda: tesmar.Reference(__import__("pandas").DataFrame({"a": [1.0] * 3}), [[1], [2], [3]]), TypeError,
     "takes no values"),
]


@pytest.mark.parametrize("case", PYTHON_CASES, ids=[c[0] for c in PYTHON_CASES])
def test_python_mistakes(case):
    _, call, exception, pattern = case
    with pytest.raises(exception, match=pattern):
        call()


def test_fit_file_without_refpops_reads_every_reference_line():
    every = tesmar.fit_file(SAMPLES, REFERENCE, None, header=True, refheader=True)
    counted = tesmar.fit_file(SAMPLES, REFERENCE, 12, header=True, refheader=True)
    assert len(every.reference) == 12
    assert [tesmar.result_line(f) for f in every] == [tesmar.result_line(f) for f in counted]
