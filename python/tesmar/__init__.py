"""tesmar: explains samples as mixtures of up to three reference populations.

    import tesmar
    ref = tesmar.Reference.from_file("reference.txt", header=True)
    fits = tesmar.fit(ref, "samples.txt", header=True)
    for f in fits:
        print(f.sample, f.populations, f.proportions, f.score)
    tesmar.to_frame(fits)                 # a pandas DataFrame, one row per sample

The fits, scores and result lines are those of the command line for the same inputs
and options, bit for bit. Notes about the inputs (values read as 0, lines ignored,
...) are kept in the `notes` of what was read and issued as warnings of the category
tesmar.InputNote. Inputs or settings that cannot be used raise tesmar.Error, a
ValueError whose message is the command line's.
"""
import warnings

from ._tesmar import (
    Error,
    Fit,
    InputNote,
    Reference,
    ReportRow,
    __version__,
    kernel_names,
    report_text,
    result_line,
)
from . import _tesmar

for _cls in (Error, Fit, Reference, ReportRow):
    _cls.__module__ = __name__
del _cls

__all__ = [
    "Error", "Fit", "Fits", "InputNote", "Reference", "ReportRow", "fit", "fit_file", "kernel_names",
    "report_text", "result_line", "to_frame", "__version__",
]


class Fits(list):
    """The records of a fit, one per fitted sample in sample order (a list), with the
    notes about the samples read in `notes` (and, for fit_file, the reference read in
    `reference`)."""

    def __init__(self, records=(), notes=(), reference=None):
        super().__init__(records)
        self.notes = list(notes)
        self.reference = reference


def _warn(notes, stacklevel):
    for note in notes:
        warnings.warn(note, InputNote, stacklevel=stacklevel + 1)


def fit(reference, samples, *, step=0.05, choosebest=0, a1=0.1, a2=0.1, a3=0.1, threads=0, top=0,
        delim="tab", header=False):
    """Fits every sample as a mixture of up to three of the reference's populations.

    reference: a tesmar.Reference.
    samples: a pair (names, values), values a 2-D sequence or array with one row of
        reference.components values per name; or the path of a sample table, read with
        `delim` ("tab", "space", "colon", "semicolon", "comma" or the delimiter itself)
        and `header` (True or "yes": the first line is a header), as the command line
        reads -file with -delim and -header.
    step, choosebest, a1, a2, a3, threads: the command line's options of those names,
        with its defaults, ranges and clamping (choosebest 0..3, a1..a3 0..1, step at
        least 0.001, threads 0..256 with 0 for every core).
    top: with top > 0 each record carries the report's rows (`Fit.report`): the top
        best single populations, the top best candidate mixtures and the final fit.

    Returns a Fits list: one tesmar.Fit per sample, in order. The fitting runs without
    the interpreter lock on the library's threads; Ctrl-C stops it between windows of
    samples with KeyboardInterrupt.
    """
    records, notes = _tesmar._fit(reference, samples, step, choosebest, a1, a2, a3, threads, top, delim, header)
    _warn(notes, 2)
    return Fits(records, notes)


def fit_file(samples_path, reference_path, refpops=None, **options):
    """The command line's run over a sample file and a reference file, without its
    console report and without writing files: returns the records (a Fits list, the
    reference read in its `reference` attribute).

        tesmar.fit_file("samples.txt", "reference.txt", 12, header="yes", refheader=True, step=0.01)

    is `tesmar -file samples.txt -ref reference.txt -refpops 12 -header yes -refheader yes
    -step 0.01`; refpops None reads every data line of the reference. Options take the command line's names without the dash (components,
    delim, header, refheader, step, choosebest, a1, a2, a3, threads, combinatorics,
    kernel, top, chunk, ...), each value as the command line's text or as the number
    or boolean that text means (True is "yes", False "no"). `top` given above 0 keeps
    the report's rows in every record; chunk="I/N" fits piece I of N of the sample
    file, exactly as the whole run fits it. combinatorics "no" fits nothing and
    returns no record, as the command line writes no result line.
    """
    records, notes, reference = _tesmar._fit_file(samples_path, reference_path, refpops, options)
    _warn(notes, 2)
    return Fits(records, notes, reference)


_FIT_COLUMNS = ["sample", "pop1", "p1", "pop2", "p2", "pop3", "p3", "score",
                "fractP1", "fractPcount1", "fractP2", "fractPcount2"]
_REPORT_COLUMNS = ["sample", "kind", "rank", "pop1", "p1", "pop2", "p2", "pop3", "p3", "score"]


def _slots(populations, proportions):
    cells = []
    for i in range(3):
        if i < len(populations):
            cells += [populations[i], proportions[i]]
        else:
            cells += [None, float("nan")]
    return cells


def to_frame(fits, report=False):
    """The records as a pandas DataFrame (pandas is imported here, and only here).

    One row per fit with the columns sample, pop1, p1, pop2, p2, pop3, p3, score,
    fractP1, fractPcount1, fractP2, fractPcount2 (a missing population is None, its
    proportion NaN, where the result line writes "- -").
    report=True: the report's rows instead (fits made with top > 0), with the columns
    of the report file: sample, kind, rank, pop1, p1, pop2, p2, pop3, p3, score.
    """
    import pandas

    rows = []
    if report:
        for f in fits:
            if f.report is None:
                raise ValueError(f"the fit of {f.sample!r} holds no report rows: fit with top > 0")
            for r in f.report:
                rows.append([f.sample, r.kind, r.rank] + _slots(r.populations, r.proportions) + [r.score])
        return pandas.DataFrame(rows, columns=_REPORT_COLUMNS)
    for f in fits:
        rows.append([f.sample] + _slots(f.populations, f.proportions) +
                    [f.score, f.fractP1, f.fractPcount1, f.fractP2, f.fractPcount2])
    return pandas.DataFrame(rows, columns=_FIT_COLUMNS)
