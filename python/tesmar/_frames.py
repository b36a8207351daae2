"""Tables from pandas and numpy as the library takes them: names, a 2-D array of
component values, and the component labels when the columns carry them.

pandas is never imported here: an object can only be a DataFrame or a Series when the
caller has imported pandas already.
"""
import math
import sys


def _pandas():
    return sys.modules.get("pandas")


def is_frame(obj):
    pd = _pandas()
    return pd is not None and isinstance(obj, pd.DataFrame)


def is_series(obj):
    pd = _pandas()
    return pd is not None and isinstance(obj, pd.Series)


def _is_text(column):
    return _pandas().api.types.infer_dtype(column, skipna=True) in ("string", "bytes")


def _is_number(column):
    types = _pandas().api.types
    return types.is_numeric_dtype(column.dtype) and not types.is_bool_dtype(column.dtype)


def _default_index(index):
    pd = _pandas()
    return isinstance(index, pd.RangeIndex) and index.start == 0 and index.step == 1


def _labels(columns):
    """The column labels as component names, or None when they are only positions (a
    frame made from an array without column names)."""
    if _pandas().api.types.is_integer_dtype(columns.dtype):
        return None
    return [str(c) for c in columns]


def quoted(labels):
    return ", ".join(repr(str(c)) for c in labels)


_quoted = quoted


def labels_of(drop):
    """drop= as a list of column labels: one label (a text, a number or a tuple) or a
    sequence of them; None is none."""
    if drop is None:
        return []
    if isinstance(drop, (str, bytes, int, tuple)):
        return [drop]
    return list(drop)


def split(frame, what, group_column=None, drop=()):
    """A frame's names, values (float64, missing values NaN), component labels (or
    None) and, with `group_column`, that column's values.

    The index gives the names and every column is a component, in order; a frame with
    a default RangeIndex whose first column holds text takes its names from that column.
    The columns labelled in `drop` are left out (those the frame has). A column that is
    not numbers is refused (TypeError) with its label."""
    import numpy as np

    data = frame
    groups = None
    if group_column is not None:
        groups = list(frame[group_column])
        data = data.drop(columns=[group_column])
    present = [label for label in drop if label in data.columns]
    if present:
        data = data.drop(columns=present)
    names = list(frame.index)
    if _default_index(frame.index) and data.shape[1] > 0 and _is_text(data.iloc[:, 0]):
        names = list(data.iloc[:, 0])
        data = data.iloc[:, 1:]
    bad = [data.columns[i] for i in range(data.shape[1]) if not _is_number(data.iloc[:, i])]
    if bad:
        raise TypeError(
            f"{what}: the column(s) {_quoted(bad)} are not numbers; every column is a component, and the names are "
            f"the index (frame.set_index(column)) or, with a default index, the first column; leave other columns "
            f"out with drop=[{_quoted(bad)}]" + (" (or name a grouping column with groups=...)"
                                                  if what == "reference" else ""))
    values = data.to_numpy(dtype=np.float64, na_value=np.nan)
    return names, values, _labels(data.columns), groups


def series_frame(series):
    """One sample as a one-row frame: the Series' name is the sample's, its index the
    component labels."""
    if series.name is None:
        raise ValueError("a Series is one sample: give it the sample's name (series.rename(name))")
    if not _is_number(series):
        raise TypeError(f"the Series {series.name!r} holds values that are not numbers ({series.dtype})")
    return _pandas().DataFrame([series.to_numpy()], index=[series.name], columns=series.index)


def align(values, labels, components, what="samples"):
    """The sample values with their columns in the reference's order of components,
    when both name their columns: the columns are matched by label. Returns the values
    and the notes about columns left out."""
    if labels is None or not components or len(set(labels)) != len(labels) or labels == components:
        return values, []
    where = {label: i for i, label in enumerate(labels)}
    missing = [c for c in components if c not in where]
    if missing:
        raise ValueError(
            f"the {what} have no column for the reference's component(s) {_quoted(missing[:5])}"
            f"{' ...' if len(missing) > 5 else ''}; name the columns as the reference names its components "
            f"({_quoted(components[:3])}, ...), or give the values without labels (frame.to_numpy())")
    wanted = set(components)
    extra = [label for label in labels if label not in wanted]
    notes = []
    if extra:
        notes.append(f"note: the {what}' column(s) {_quoted(extra[:5])}{' ...' if len(extra) > 5 else ''} name no "
                     f"component of the reference and are left out")
    return values[:, [where[c] for c in components]], notes


def _missing(group):
    return group is None or (isinstance(group, float) and math.isnan(group))


def group_names(groups, labels):
    """One group name per row, from a groupby-style `groups`: a mapping (dict or
    Series) from a row's name to its group, a function of the name, or a sequence of
    one group per row. A row that the mapping leaves out (or maps to None or NaN) is a
    population of its own, under its own name."""
    if callable(groups) and not hasattr(groups, "__len__"):
        found = [groups(label) for label in labels]
    elif is_series(groups) or hasattr(groups, "keys"):
        get = groups.get
        found = [get(label) for label in labels]
    elif isinstance(groups, (str, bytes)):
        raise TypeError("groups: a single text is not a grouping; give a mapping, a function or a sequence "
                        "(or, for a DataFrame, the label of a column)")
    else:
        found = list(groups)
        if len(found) != len(labels):
            raise ValueError(f"groups: {len(found)} groups for {len(labels)} rows")
    return [label if _missing(group) else group for label, group in zip(labels, found)]
