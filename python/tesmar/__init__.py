"""tesmar: explains samples as mixtures of up to three reference populations.

    import pandas as pd
    import tesmar

    reference = pd.read_csv("reference.csv", index_col=0)   # one row per population
    samples = pd.read_csv("samples.csv", index_col=0)       # one row per sample
    fits = tesmar.fit(reference, samples)
    tesmar.to_frame(fits)       # one row per sample: best mixture, then band answer

Tables come as pandas DataFrames, as a Series (one sample), as a pair (names,
values) of a list and a 2-D array, or as the path of a text table (see
Reference.from_file and fit). Each fit has two answers: the best mixture (the
mixture with the lowest score) and the band answer (result line), the command line's
answer, bit for bit, for the same inputs and options.

Notes about the inputs (values read as 0, lines ignored, ...) are kept in the `notes`
of what was read and issued as warnings of the category tesmar.InputNote, at the
caller's line. Inputs or settings that cannot be used raise tesmar.Error, a
ValueError whose message is the command line's. Missing values (NaN, None) are
refused by sample (or population) and column; missing="drop" leaves their rows out.

    tesmar.to_matrix(fits)      # samples x populations: the best mixtures' shares
    tesmar.plot(fits)           # a stacked bar chart of them (matplotlib)
"""
import os
import sys
import textwrap as _textwrap
import warnings
from typing import Any, Callable, Iterable, Mapping, NamedTuple, Optional, Sequence, Union

from . import _frames, _tesmar
from ._tesmar import (
    BestMixture,
    Error,
    Fit,
    InputNote,
    ReportRow,
    __version__,
    kernel_names,
    report_text,
    result_line,
)

for _cls in (BestMixture, Error, Fit, ReportRow):
    _cls.__module__ = __name__
del _cls

__all__ = [
    "BestMixture", "Error", "Fit", "Fits", "InputNote", "Reference", "ReportRow", "fit", "fit_file",
    "intervals_frame", "kernel_names", "Matrix", "plot", "report_frame", "report_text", "result_line", "to_frame", "to_matrix", "__version__",
]


def __dir__():
    return sorted(__all__)


# The library's table of options (name, kind, default, range, help, clients) and its
# defaults as Python values: the keywords below take them.
_OPTIONS = {o["name"]: o for o in _tesmar._options()}
_D = _tesmar._defaults()

Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
#: A progress callback: progress(samples_fitted, fraction_done), fraction_done None when
#: the size of the input is not known beforehand (a pipe).
ProgressCallback = Callable[[int, Optional[float]], Any]


_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))


def _warn(notes):
    """Issues the notes as tesmar.InputNote warnings at the caller's line: the first
    frame outside this package (also when the compiled part issues them)."""
    if not notes:
        return
    level, frame = 2, sys._getframe(1)
    while frame is not None and os.path.dirname(os.path.abspath(frame.f_code.co_filename)) == _PACKAGE_DIR:
        level, frame = level + 1, frame.f_back
    for note in notes:
        warnings.warn(note, InputNote, stacklevel=level)


def _is_path(obj):
    return isinstance(obj, (str, bytes)) or hasattr(obj, "__fspath__")


class Reference:
    """The reference populations: names and profiles (one row of component values per
    population).

    Reference(frame): a pandas DataFrame, one row per population. The index gives the
        names and every column is a component, in order; a frame with a default
        RangeIndex whose first column holds text takes the names from that column.
        Columns that are not numbers are refused (TypeError) with their labels,
        but the column that `groups` names and those that `drop` names. The column
        labels name the components: samples given as frames are matched to them by
        label.
    Reference(names, values): names and a 2-D sequence or numpy array with one row per
        name.

    refgroup: rows whose names share the text before this separator (":" or "colon",
        "_", ...) are averaged into one population named by that text, as the command
        line groups a reference file; a name without it is a population of its own.
    groups: rows grouped as pandas' groupby groups them: a mapping (dict or Series)
        from a row's name to its population, a function of the name, a sequence of one
        population per row, or (for a DataFrame) the label of a column holding the
        populations. A row without a group is a population of its own. Either way the
        profile of a population is the library's mean of its rows.
    drop: the labels of a DataFrame's columns to leave out (a label or a list), such
        as text columns beside the components (drop=["Region"]).
    missing='refuse': a missing value (NaN, None) raises tesmar.Error naming its
        population and column; "drop" leaves out the rows that hold one, with a note
        saying how many. A missing value is never read as 0.

    Other values that single precision cannot hold (inf, beyond its range) are read as
    0 with a note, as the command line reads a field that is not a number.
    """

    def __init__(self, data: Any, values: Any = None, *, refgroup: Optional[str] = None,
                 groups: Any = None, drop: Any = None, missing: str = "refuse") -> None:
        if groups is not None and refgroup is not None:
            raise TypeError("give refgroup or groups, not both")
        drop = _frames.labels_of(drop)
        if drop and not _frames.is_frame(data):
            raise TypeError("drop names columns of a DataFrame; this reference is not one")
        if isinstance(data, Reference):
            if values is not None:
                raise TypeError("Reference(reference) takes no values")
            table, rows = data._table, data.names
        elif _frames.is_frame(data):
            if values is not None:
                raise TypeError("Reference(frame) takes no values: the frame holds them")
            column = groups if groups is not None and _is_column(data, groups) else None
            absent = [label for label in drop if not _is_column(data, label)]
            if absent:
                raise ValueError(f"drop: the reference has no column {_frames.quoted(absent)} (its columns: "
                                 f"{_frames.quoted(list(data.columns)[:8])}{' ...' if data.shape[1] > 8 else ''})")
            rows, matrix, labels, by_column = _frames.split(data, "reference", column, drop)
            table = _tesmar._reference_from_arrays(rows, matrix, labels, missing)
            if column is not None:
                groups = by_column
        elif values is None:
            raise TypeError("Reference takes a DataFrame, or names and values (a 2-D array or sequence); "
                            "read a table with Reference.from_file(path)")
        else:
            table = _tesmar._reference_from_arrays(data, values, None, missing)
            rows = list(data)
        if groups is not None or refgroup is not None:
            table = _tesmar._group_reference(
                table, refgroup, None if groups is None else _frames.group_names(groups, rows))
        self._table = table
        if not isinstance(data, Reference) or table is not data._table:
            _warn(self.notes)

    @classmethod
    def _of(cls, table) -> "Reference":
        reference = cls.__new__(cls)
        reference._table = table
        return reference

    @classmethod
    def from_file(cls, path: Path, delim: Optional[str] = None, header: Union[bool, str, None] = None,
                  refpops: Optional[int] = None, components: Optional[int] = None,
                  refgroup: Optional[str] = None) -> "Reference":
        """Reads a reference table as the command line reads its reference file.

        path: the table's path (str, bytes or os.PathLike).
        delim: the field delimiter: "tab", "space", "colon", "semicolon", "comma" (or
            in upper case), or the delimiter itself ("|", "::"); None: tab, or what
            the table shows when tab cannot read it (detected as the command line
            detects it, with a note).
        header: True when the first line is a header line, which is dropped; its
            fields name the components; None: none, or a header line when the table
            shows one (detected, with a note).
        refpops: the populations to read: the first `refpops` data lines (at least 3);
            None reads every data line.
        components: the values to read per population; None means refpops when
            refpops is given (the command line's rule), else the number of values on
            the first data line.
        refgroup: rows whose names share the text before this separator (":" or
            "colon", ...) are averaged into one population.
        """
        table = _tesmar._read_reference(path, delim, header, refpops, components, refgroup)
        _warn(table.notes)
        return cls._of(table)

    @property
    def names(self) -> list:
        """The populations' names."""
        return self._table.names

    @property
    def values(self) -> list:
        """The profiles, one list of component values per population."""
        return self._table.values

    @property
    def components(self) -> int:
        """The number of components."""
        return self._table.components

    @property
    def component_names(self) -> list:
        """The components' names (a header line's fields or a DataFrame's column
        labels); empty when the table does not name them."""
        return self._table.component_names

    @property
    def notes(self) -> list:
        """What reading noticed, as the command line's notes."""
        return self._table.notes

    def __len__(self) -> int:
        return len(self._table)

    def __repr__(self) -> str:
        return f"<tesmar.Reference: {len(self)} populations, {self.components} components>"


def _is_column(frame, key):
    try:
        return isinstance(key, (str, int, tuple)) and key in frame.columns
    except TypeError:
        return False


class Fits(list):
    """The records of a fit, one tesmar.Fit per fitted sample in sample order (a list),
    with the notes about the samples read in `notes` (and, for fit_file, the reference
    read in `reference`)."""

    def __init__(self, records: Iterable[Fit] = (), notes: Iterable[str] = (),
                 reference: Optional[Reference] = None) -> None:
        super().__init__(records)
        self.notes = list(notes)
        self.reference = reference

    def to_matrix(self, populations: Union[str, Iterable[str], None] = None) -> Any:
        """tesmar.to_matrix(self, populations)."""
        return to_matrix(self, populations)

    def plot(self, ax: Any = None, populations: Union[str, Iterable[str], None] = None) -> Any:
        """tesmar.plot(self, ax, populations)."""
        return plot(self, ax, populations)


class _Bar:
    """progress=True: a tqdm bar (in a notebook, its widget) of the share of the input
    fitted, or of the samples fitted when the size of the input is unknown."""

    def __init__(self):
        try:
            from tqdm.auto import tqdm
        except ImportError:
            raise ImportError("progress=True shows a tqdm bar, and tqdm is not installed (Debian: python3-tqdm); "
                              "give a function progress(samples_fitted, fraction_done) instead") from None
        self._tqdm = tqdm
        self._bar = None

    def __call__(self, fitted, fraction):
        if self._bar is None:
            if fraction is None:
                self._bar = self._tqdm(desc="tesmar", unit=" samples")
            else:
                self._bar = self._tqdm(desc="tesmar", total=1000,
                                       bar_format="{l_bar}{bar}| [{elapsed}<{remaining}{postfix}]")
        if fraction is None:
            self._bar.update(fitted - self._bar.n)
        else:
            self._bar.set_postfix_str(f"{fitted} samples", refresh=False)
            self._bar.update(int(fraction * 1000) - self._bar.n)

    def close(self):
        if self._bar is not None:
            self._bar.close()


def _progress(progress):
    if progress is None or progress is False:
        return None, None
    if progress is True:
        bar = _Bar()
        return bar, bar
    if not callable(progress):
        raise TypeError(f"progress takes True, False, None or a function, not {type(progress).__name__}")
    return progress, None


def _as_reference(reference, refgroup, groups, drop, missing):
    if isinstance(reference, Reference):
        if refgroup is None and groups is None:
            return reference
        return Reference(reference, refgroup=refgroup, groups=groups)
    if _frames.is_frame(reference):
        column = groups if groups is not None and _is_column(reference, groups) else None
        return Reference(reference, refgroup=refgroup, groups=groups, missing=missing,
                         drop=[label for label in drop if label != column and _is_column(reference, label)])
    if _is_path(reference):
        raise TypeError("reference: read a table with tesmar.Reference.from_file(path, header=..., delim=...)")
    if isinstance(reference, (tuple, list)) and len(reference) == 2:
        return Reference(reference[0], reference[1], refgroup=refgroup, groups=groups, missing=missing)
    raise TypeError("reference must be a tesmar.Reference, a DataFrame or a pair (names, values), not "
                    f"{type(reference).__name__}")


def _as_samples(samples, reference, drop):
    """The samples as the compiled part takes them (a path, a pair, or names, values and
    the columns' labels), and the notes on frame columns left out."""
    if _frames.is_series(samples):
        samples = _frames.series_frame(samples)
    if _frames.is_frame(samples):
        names, values, labels, _ = _frames.split(samples, "samples", None, drop)
        components = reference.component_names
        if len(components) != reference.components:
            components = []  # a header line that names only some components: in order
        values, notes = _frames.align(values, labels, components)
        if labels is not None and components and len(set(labels)) == len(labels):
            labels = components  # aligned to them
        return (names, values, labels), notes
    return samples, []


def _check_drop(drop, reference, samples):
    """drop= must name a column of the reference's frame or of the samples' frame."""
    frames = [f for f in (reference, samples) if _frames.is_frame(f)]
    if drop and not frames:
        raise TypeError("drop names columns of a DataFrame; neither the reference nor the samples is one")
    absent = [label for label in drop if not any(_is_column(f, label) for f in frames)]
    if absent:
        raise ValueError(f"drop: no column {_frames.quoted(absent)} in the reference or the samples")


def fit(reference: Any, samples: Any, *, step: float = _D["step"], choosebest: int = _D["choosebest"],
        a1: float = _D["a1"], a2: float = _D["a2"], a3: float = _D["a3"], threads: int = _D["threads"],
        top: int = 0, delim: str = _D["delim"], header: Union[bool, str] = _D["header"],
        refgroup: Optional[str] = None, groups: Any = None, sources: Union[int, str] = _D["sources"],
        metric: str = _D["metric"], penalty: float = _D["penalty"], exclude: Union[str, Iterable[str], None] = None,
        only: Union[str, Iterable[str], None] = None, require: Union[str, Mapping[Any, Any], None] = None,
        bootstrap: Optional[int] = None, seed: int = _D["seed"], level: float = _D["level"],
        aggregate: Optional[str] = None, drop: Any = None, missing: str = "refuse",
        progress: Union[bool, ProgressCallback, None] = None) -> Fits:
    """Fits every sample: its best mixture of at most `sources` of the reference's
    populations, and the band answer of the result line (up to three populations).

    reference: a tesmar.Reference; or a pandas DataFrame (one row per population, the
        index giving the names, every column a component; see tesmar.Reference); or a
        pair (names, values) of a list of names and a 2-D array or sequence.
    samples: a pandas DataFrame (one row per sample, read as the reference's frame),
        a Series (one sample: its name and one value per component), a pair (names,
        values), or the path of a sample table, read with `delim` and `header`. When
        the samples' columns and the reference's components both carry labels, the
        columns are matched to the components by label (columns the reference does not
        name are left out with a note; a component without a column is refused).

    Every keyword that the command line also has means what its setting of that name
    means, with the same range and default (but top, which is 0 here):

{options}
    top=0: with top > 0 every record carries the report's rows (Fit.report: the top
        best single populations and candidate mixtures, the band answer and the best
        mixture), as the command line's report holds them; 0 keeps none.
    The populations of exclude and only are a list (["Papuan", "San"]) or a
        comma-separated text ("Papuan,San"); a name that is not a population's raises
        tesmar.Error (settings) with the closest names. The band answer is the same
        as without them.
    require=None: bounds on the best mixture's shares, a mapping from a population
        (or a tuple of populations, whose shares add up) to (lower, upper), None
        leaving that side unbounded: {{"Papuan": (0.2, None), ("Han", "Dai"): (None, 0.5)}};
        or the command line's text "Papuan>=0.2,Han+Dai<=0.5".
    aggregate=None: a separator (":" or "colon"): the reference's rows are fitted one
        by one (give them ungrouped) and each best mixture's shares summed by the text
        of the rows' names before it; Fit.best then names populations, and
        Fit.best.people says how many of each population's rows it takes.
    groups=None: the reference's rows grouped as pandas' groupby groups them (a mapping
        from a row's name to its population, a function, a sequence, or a column label
        of the reference's frame); see tesmar.Reference.
    drop=None: the labels of columns to leave out of the reference's frame and the
        samples' frame, such as text columns beside the components (drop="Region").
    missing='refuse': a missing value (NaN, None) in a frame or array raises
        tesmar.Error naming its sample (or population) and column; "drop" leaves out
        the rows that hold one, with a note saying how many. Never read as 0.
    progress=None: a function progress(samples_fitted, fraction_done) called after
        every window of samples and, with bootstrap, about every tenth of a second
        while a window's replicates run, fraction_done moving with them
        (fraction_done None when the size of the input is not known, as for a pipe); True shows a tqdm progress bar (in a notebook, its
        widget). An exception raised by the function stops the fit.

    Returns a Fits list: one tesmar.Fit per sample, in order (tesmar.to_frame makes a
    DataFrame of them). The fitting runs without the interpreter lock on the library's
    threads; Ctrl-C stops it with KeyboardInterrupt between windows of samples, and
    within a fraction of a second while it waits for a slow writer of a pipe or while
    one sample's long search (a best mixture of many sources) runs.
    """
    drop = _frames.labels_of(drop)
    _check_drop(drop, reference, samples)
    reference = _as_reference(reference, refgroup, groups, drop, missing)
    samples, frame_notes = _as_samples(samples, reference, drop)
    callback, bar = _progress(progress)
    try:
        records, notes = _tesmar._fit(reference._table, samples, step, choosebest, a1, a2, a3, threads, top, delim,
                                      header, sources, metric, penalty, _names(exclude), _names(only),
                                      _bounds(require), bootstrap, seed, level, aggregate, missing, callback)
    finally:
        if bar is not None:
            bar.close()
    notes = frame_notes + notes
    _warn(notes)
    return Fits(records, notes, reference)


def _names(value):
    """A list of population names as the command line takes it: names separated by
    commas (a text is taken as it is; None stays None)."""
    if value is None or isinstance(value, (str, bytes)):
        return value
    names = [str(name) for name in value]
    if not names:
        return None
    return ",".join(names)


def _bounds(value):
    """Bounds on the best mixture's shares as the command line takes them: a mapping
    from a population (or a tuple of populations, whose shares add up) to a pair
    (lower, upper), either of them None for an unbounded side, becomes "A>=0.2,B+C<=0.5"; a
    text is taken as it is; None stays None."""
    if value is None or isinstance(value, (str, bytes)):
        return value
    pieces = []
    for key, limits in value.items():
        group = "+".join(str(k) for k in key) if isinstance(key, (tuple, list)) else str(key)
        lower, upper = limits
        if lower is not None:
            pieces.append(f"{group}>={lower!r}")
        if upper is not None:
            pieces.append(f"{group}<={upper!r}")
    return ",".join(pieces) if pieces else None


def _option_lines(function):
    """The docstring's lines for the keywords of `function` that are options of the
    library's table and that its docstring does not describe itself: each with its
    default and the table's help, in the signature's order."""
    import inspect

    lines = []
    for p in inspect.signature(function).parameters.values():
        option = _OPTIONS.get(p.name)
        if option is None or f"{p.name}=" in function.__doc__:
            continue
        text = option["help"]
        if option["kind"] == "yes/no":
            text = "True when " + text
        lines += _textwrap.wrap(f"{p.name}={p.default!r}: {text}.", width=88, initial_indent="    ",
                               subsequent_indent="        ", break_on_hyphens=False)
    return "\n".join(lines)


fit.__doc__ = fit.__doc__.format(options=_option_lines(fit))


def fit_file(samples_path: Path, reference_path: Path, refpops: Optional[int] = None, *,
             progress: Union[bool, ProgressCallback, None] = None, **options: Any) -> Fits:
    """The command line's run over a sample file and a reference file, without its
    console report and without writing files: returns the records (a Fits list, the
    reference read in its `reference` attribute).

        tesmar.fit_file("samples.txt", "reference.txt", 12, header=True, refheader=True, step=0.01)

    is `tesmar -file samples.txt -ref reference.txt -refpops 12 -header yes -refheader
    yes -step 0.01`; refpops None reads every data line of the reference.

    The options are the command line's, by its names without the dash:
{options}
    Each takes the command line's text ("yes", "0.01", "3/10") or the Python value it
    means: True for "yes", False for "no", a number for a number (header=True,
    step=0.01, chunk="3/10"). Options not given take the command line's defaults.
    `top` given above 0 keeps the report's rows in every record; chunk="I/N" fits
    piece I of N of the sample file, exactly as the whole run fits it;
    combinatorics=False fits nothing and returns no record, as the command line
    writes no result line. progress: as for fit.
    """
    if "missing" in options:
        raise TypeError("fit_file reads files as the command line does (a field that is not a number reads as 0, "
                        "with a note); missing= is for frames and arrays: give the tables to tesmar.fit")
    for key in ("exclude", "only"):
        if key in options:
            options[key] = _names(options[key])
    if "require" in options:
        options["require"] = _bounds(options["require"])
    callback, bar = _progress(progress)
    try:
        records, notes, table = _tesmar._fit_file(samples_path, reference_path, refpops, options, callback)
    finally:
        if bar is not None:
            bar.close()
    _warn(notes)
    return Fits(records, notes, Reference._of(table))


fit_file.__doc__ = fit_file.__doc__.format(options=_textwrap.fill(
    ", ".join(name for name, o in _OPTIONS.items() if "fit_file" in o["clients"]) + ".", width=88,
    initial_indent="        ", subsequent_indent="        "))


def _slots(count, populations, proportions):
    cells = []
    for i in range(count):
        if i < len(populations):
            cells += [populations[i], proportions[i]]
        else:
            cells += [None, float("nan")]
    return cells


def _slot_columns(prefix, count):
    return [name for i in range(1, count + 1) for name in (f"{prefix}pop{i}", f"{prefix}share{i}")]


def _frame(rows, index, columns, integers):
    import pandas

    frame = pandas.DataFrame(rows, index=pandas.Index(index, name="sample", dtype=object), columns=columns)
    for column in columns:
        if column in integers:
            frame[column] = frame[column].astype("int64")
        elif "pop" in column or column in ("kind", "runner_up", "best_people"):
            frame[column] = frame[column].astype(object)
        elif column == "close_call":
            frame[column] = frame[column].astype(bool)
        else:
            frame[column] = frame[column].astype("float64")
    return frame


def to_frame(fits: Iterable[Fit]) -> "pandas.DataFrame":
    """The fits as a pandas DataFrame, one row per sample in the result line's order,
    indexed by sample name (`sample`). pandas is imported here, and only here.

    First the best mixture, the mixture with the lowest score:
        best_pop1, best_share1, best_pop2, best_share2, best_pop3, best_share3, ...:
            its populations with a share above 0 and their shares (more slots when a
            best mixture holds more populations);
        best_score: its score;
        (NaN and None where the library gave no best mixture.)
    Then the band answer (result line), the answer the command line writes:
        band_pop1, band_share1, band_pop2, band_share2, band_pop3, band_share3: its
            populations and proportions, as the result line lists them;
        band_score: its score (the result line's score);
        coarse_band_percent, coarse_band_count: the band statistics of the coarse
            search (the result line's fractP1 and fractPcount1);
        fine_band_percent, fine_band_count: those of the fine search (fractP2 and
            fractPcount2).
    A population slot left empty is None, its share NaN, where the result line writes
    "- -".
    Last the best mixture's runner-up (the best mixture of another set of
    populations), as the command line's -best writes it:
        runner_up: its populations and shares in one text, largest first;
        runner_up_score: its score;
        runner_up_gap: how much worse it scores than the best mixture, in percent;
        close_call: whether that gap is below closecall (5 by default).
        (None, NaN and False where there is none.)
    With penalty > 0, last best_objective: the penalised objective the best mixture
    minimises (NaN where there is none).
    With bootstrap (and a reference of people), a last column (after best_objective):
        fit_percentile: the percentage of the reference's people that fit the other
            populations no better than the sample fits its best mixture.
    With aggregate, a last column best_people: how many of each population's rows the
        best mixture takes, as -best's column people writes it ("French: 3 of 26").
    """
    fits = list(fits)
    best = [f.best for f in fits]
    slots = max([3] + [len(b.populations) for b in best if b is not None])
    distance = _tesmar._BEST_DISTANCE
    # With a penalty: the penalised objective after the runner-up's columns.
    objective = any(getattr(b, "objective", None) is not None for b in best)
    columns = (_slot_columns("best_", slots) + ["best_score"] + (["best_distance"] if distance else []) +
               _slot_columns("band_", 3) +
               ["band_score", "coarse_band_percent", "coarse_band_count", "fine_band_percent", "fine_band_count"] +
               ["runner_up", "runner_up_score", "runner_up_gap", "close_call"] +
               (["best_objective"] if objective else []))
    # Records made elsewhere may not carry it.
    percentiles = [getattr(f, "fit_percentile", None) for f in fits]
    percentile = any(p is not None for p in percentiles)
    if percentile:
        columns.append("fit_percentile")
    # Summed by population: the people each population gives.
    people = any(getattr(b, "people", None) is not None for b in best)
    if people:
        columns.append("best_people")
    rows = []
    for f, b, pct in zip(fits, best, percentiles):
        if b is None:
            row = _slots(slots, [], []) + [float("nan")] + ([float("nan")] if distance else [])
        else:
            row = _slots(slots, b.populations, b.proportions) + [b.score]
            if distance:
                row.append(float("nan") if b.distance is None else b.distance)
        r = b.runner_up if b is not None else None
        runner = ([None, float("nan"), float("nan"), False] if r is None else
                  [r.text, r.score, r.gap, r.close_call])
        more = []
        if objective:
            more = [float("nan") if getattr(b, "objective", None) is None else b.objective]
        rows.append(row + _slots(3, f.populations, f.proportions) +
                    [f.score, f.fractP1, f.fractPcount1, f.fractP2, f.fractPcount2] + runner + more +
                    ([float("nan") if pct is None else pct] if percentile else []) +
                    ([None if b is None else b.people_text] if people else []))
    return _frame(rows, [f.sample for f in fits], columns, {"coarse_band_count", "fine_band_count"})


def intervals_frame(fits: Iterable[Fit]) -> "pandas.DataFrame":
    """The intervals of fits made with bootstrap as a pandas DataFrame, as the command
    line's -intervals table: one row per sample and population that its best mixture
    or any replicate's takes, with the columns sample, population, share (the sample's
    own, 0 where its best mixture leaves the population out), low and high (the
    interval at the level asked for) and appears (the fraction of replicates whose
    best mixture gives the population a share above 0). Empty without bootstrap or
    for a reference without people."""
    import pandas

    rows = [(f.sample,) + tuple(row) for f in fits for row in f.intervals]
    frame = pandas.DataFrame(rows, columns=["sample", "population", "share", "low", "high", "appears"])
    for column in ("sample", "population"):
        frame[column] = frame[column].astype(object)
    for column in ("share", "low", "high", "appears"):
        frame[column] = frame[column].astype("float64")
    return frame


class Matrix(NamedTuple):
    """to_matrix's answer without pandas: the samples' names (rows), the populations'
    names (columns) and the shares (a numpy array, or lists without numpy)."""
    samples: list
    populations: list
    values: Any


def _matrix(fits, populations):
    """The samples' names, the populations' names and the rows of best-mixture shares."""
    reference = getattr(fits, "reference", None)
    fits = list(fits)
    for f in fits:
        if not isinstance(f, Fit):
            raise TypeError(f"to_matrix takes Fit records (from tesmar.fit or tesmar.fit_file), not "
                            f"{type(f).__name__}")
    shown = {}
    for f in fits:
        if f.best is not None:
            for name in f.best.populations:
                shown.setdefault(name, None)
    # Best mixtures summed by population name the populations, not the reference's rows.
    summed = next((f.summed_populations for f in fits if f.summed_populations is not None), None)
    names = summed if summed is not None else (None if reference is None else list(reference.names))
    if populations is None:
        columns = list(shown) if names is None else [n for n in names if n in shown]
    elif isinstance(populations, str) and populations == "all":
        if reference is None:
            raise ValueError('populations="all" needs the reference: give the Fits that tesmar.fit or '
                             'tesmar.fit_file returned, not a list of its records')
        columns = list(names)
    else:
        columns = [populations] if isinstance(populations, str) else list(populations)
        known = set(names) if names is not None else set(shown)
        unknown = [name for name in columns if name not in known]
        if reference is not None and unknown:
            raise ValueError(f"populations: {_frames.quoted(unknown[:5])} are not populations of the reference")
    where = {name: j for j, name in enumerate(columns)}
    rows = []
    for f in fits:
        if f.best is None:
            rows.append([float("nan")] * len(columns))
            continue
        row = [0.0] * len(columns)
        for name, share in zip(f.best.populations, f.best.proportions):
            j = where.get(name)
            if j is not None:
                row[j] = share
        rows.append(row)
    return [f.sample for f in fits], columns, rows


def to_matrix(fits: Iterable[Fit], populations: Union[str, Iterable[str], None] = None) -> Any:
    """The best mixtures as a table of samples (rows, in order) by populations
    (columns): each cell the population's share in the sample's best mixture, 0 where
    the mixture holds none of it; a sample without a best mixture has a row of NaN.

    populations=None: the populations of at least one best mixture, in the reference's
        order (for the Fits that fit or fit_file return; for other lists of records,
        in the order they first appear); "all": every population of the reference;
        or a list of names, the columns in that order (a share of a population left
        out is not shown).

    With pandas: a DataFrame indexed by `sample`, its columns named `population`.
    Without it: a tesmar.Matrix (samples, populations, values), values a numpy array
    (or a list of rows without numpy).
    """
    samples, columns, rows = _matrix(fits, populations)
    try:
        import numpy
    except ImportError:
        return Matrix(samples, columns, rows)
    values = numpy.array(rows, dtype=numpy.float64).reshape(len(rows), len(columns))
    try:
        import pandas
    except ImportError:
        return Matrix(samples, columns, values)
    return pandas.DataFrame(values, index=pandas.Index(samples, name="sample", dtype=object),
                            columns=pandas.Index(columns, name="population", dtype=object))


_HATCHES = {"none": None, "stripes": "////", "back-stripes": "\\\\\\\\", "dots": "..", "cross-hatch": "++"}


def _styles(fits, columns):
    """The chart's style (colour, ink, pattern) of each population in `columns`: the
    command line's and the page's, from the reference when the fits carry it."""
    reference = getattr(fits, "reference", None)
    if reference is not None:
        by_name = dict(zip(reference.names, reference._table.styles))
        if all(name in by_name for name in columns):
            return [by_name[name] for name in columns]
    return _tesmar._styles(list(columns))


def _folded(rows):
    """The rows with the chart's "other" split (the library's rule, chartParts): each
    row's small shares moved to a last cell, "other"."""
    out = []
    for row in rows:
        present = [j for j, v in enumerate(row) if v == v and v > 0]
        other, share = _tesmar._chart_parts([row[j] for j in present])
        row = list(row)
        for k in other:
            row[present[k]] = 0.0
        out.append(row + [share])
    return out


def plot(fits: Iterable[Fit], ax: Any = None, populations: Union[str, Iterable[str], None] = None) -> Any:
    """Draws the best mixtures as a stacked bar chart with matplotlib: one bar per
    sample, one coloured part per population (its share), the legend naming them in
    the order they are stacked (top first). The populations have the colours and
    patterns of the command line's chart (-svg) and of the page: populations close in
    the reference get related hues. As there, when a bar holds two or more shares under
    2 %, they are drawn together as one grey part, "other", on top (a population drawn
    only there is not listed in the legend). Fits made with bootstrap show each part's
    interval as a whisker across the part's top, placed as the chart places it: where
    the part would end at either end of the interval, in two lanes by turns (listed
    last in the legend).
    The shares are tesmar.to_matrix(fits, populations)'s.

    ax: the matplotlib Axes to draw on; None draws on a new figure
        (matplotlib.pyplot.subplots), sized to the number of samples.
    Returns the Axes. matplotlib is imported here, and only here.
    """
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        raise ImportError("tesmar.plot draws with matplotlib, which is not installed: pip install matplotlib "
                          "(Debian: python3-matplotlib); tesmar.to_matrix(fits) gives the shares to draw "
                          "otherwise") from None
    if not isinstance(fits, list):
        fits = list(fits)  # read twice: the shares, then the intervals
    samples, columns, rows = _matrix(fits, populations)
    styles = _styles(fits, columns)
    shares, rows = rows, _folded(rows)
    if ax is None:
        import matplotlib.pyplot as pyplot

        _, ax = pyplot.subplots(figsize=(min(4 + 0.3 * len(samples), 40), 5), layout="constrained")
    x = list(range(len(samples)))
    bottom = [0.0] * len(samples)
    other = f"other (each under {_tesmar._CHART_OTHER_SHARE * 100:.1f}%)"
    parts = list(zip(columns, styles)) + [(other, (_tesmar._CHART_OTHER_COLOUR, "#000000", "none"))]
    for j, (name, (colour, ink, pattern)) in enumerate(parts):
        heights = [0.0 if row[j] != row[j] else row[j] for row in rows]
        if j == len(columns) and not any(heights):
            break
        if j < len(columns) and not any(heights) and any(r[j] > 0 for r in shares):
            continue  # drawn only within "other"
        # The pattern is drawn in white over a colour that takes black text, in black
        # over one that takes white, as in the chart.
        hatch = _HATCHES.get(pattern)
        ax.bar(x, heights, bottom=bottom, width=0.85, label=name, color=colour, hatch=hatch,
               edgecolor=("#ffffff" if ink == "#000000" else "#000000") if hatch else None, linewidth=0)
        bottom = [b + h for b, h in zip(bottom, heights)]
    whiskers = _plot_whiskers(ax, fits, columns, rows)
    ax.set_xticks(x)
    ax.set_xticklabels([str(name) for name in samples], rotation=90)
    ax.set_xlim(-0.5, len(samples) - 0.5)
    ax.set_ylim(0, 1)
    ax.set_ylabel("share")
    ax.set_title("best mixtures")
    if ax.containers:
        # Listed top down as the parts are stacked.
        handles, labels = ax.get_legend_handles_labels()
        parts = [(h, label) for h, label in zip(handles, labels) if h is not whiskers]
        listed = parts[::-1] + ([(whiskers, "interval of the share")] if whiskers is not None else [])
        ax.legend([h for h, _ in listed], [label for _, label in listed], loc="upper left",
                  bbox_to_anchor=(1.01, 1), fontsize="small", frameon=False, ncol=1 + len(listed) // 25)
    return ax


_WHISKER_LANE = 0.17  # a whisker's offset from its bar's middle, in bar widths


def _plot_whiskers(ax, fits, columns, rows):
    """Draws the intervals of fits made with bootstrap over their stacked parts (the
    library's rule, chartWhiskers); returns the whiskers' artist, or None."""
    from matplotlib import patheffects

    xs, mids, spans = [], [], []
    for i, (f, row) in enumerate(zip(fits, rows)):
        intervals = {name: (low, high) for name, _, low, high, _ in getattr(f, "intervals", ())}
        if not intervals:
            continue
        # The parts drawn on their own, bottom up as stacked ("other" is none of them).
        drawn = [j for j in range(len(columns)) if row[j] == row[j] and row[j] > 0]
        whiskers = _tesmar._chart_whiskers([row[j] for j in drawn], [intervals.get(columns[j]) for j in drawn])
        for lane, (_, start, end) in enumerate(whiskers):
            # Two lanes by turns, as the chart's, so that overlapping whiskers stay apart.
            xs.append(i + (-_WHISKER_LANE if lane % 2 == 0 else _WHISKER_LANE))
            mids.append((start + end) / 2)
            spans.append((end - start) / 2)
    if not xs:
        return None
    bars = ax.errorbar(xs, mids, yerr=spans, fmt="none", ecolor="#1a1a1a", elinewidth=1.2, capsize=3,
                       capthick=1.2, label="interval of the share")
    halo = [patheffects.withStroke(linewidth=3.2, foreground="#ffffff")]
    for artist in list(bars.lines[1]) + list(bars.lines[2]):
        artist.set_path_effects(halo)
    return bars


def report_frame(fits: Iterable[Fit]) -> "pandas.DataFrame":
    """The report's rows of the fits (made with top > 0) as a pandas DataFrame indexed
    by sample name (`sample`), in the report file's order: kind ("single", "mix",
    "fit" for the band answer, "best" for the best mixture, "objective" with a penalty,
    "runner_up", and with bootstrap "fit_test", whose score is the fit percentile),
    rank, pop1, share1, pop2, share2, pop3, share3 (more slots when a row holds more
    populations), score (the L1 score) and distance (the Euclidean distance to the
    sample of a single population, the best mixture and its runner-up; NaN for the
    other rows). The names are as they are, where the report file writes them as
    spreadsheet cells.
    """
    fits = list(fits)
    for f in fits:
        if f.report is None:
            raise ValueError(f"the fit of {f.sample!r} holds no report rows: fit with top > 0")
    slots = max([3] + [len(r.populations) for f in fits for r in f.report])
    rows, index = [], []
    for f in fits:
        for r in f.report:
            index.append(f.sample)
            distance = float("nan") if r.distance is None else r.distance
            rows.append([r.kind, r.rank] + _slots(slots, r.populations, r.proportions) + [r.score, distance])
    return _frame(rows, index, ["kind", "rank"] + _slot_columns("", slots) + ["score", "distance"], {"rank"})
