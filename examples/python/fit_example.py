#!/usr/bin/env python3
"""Fits the shipped example from Python: copy this file and change the paths.

After `python3 -m pip install --no-build-isolation .` from the repository:

    python3 examples/python/fit_example.py

or from the build tree, after `cmake -S . -B build -DTESMAR_PYTHON=ON && cmake --build build`:

    PYTHONPATH=build/python python3 examples/python/fit_example.py
"""
from pathlib import Path

import tesmar

HERE = Path(__file__).resolve().parent
REFERENCE = HERE.parent / "reference.txt"  # 12 populations x 12 components, header line
SAMPLES = HERE.parent / "samples.txt"      # 30 samples, same layout

# The reference: every data line is a population; the first line is a header.
reference = tesmar.Reference.from_file(REFERENCE, delim="tab", header=True)
print(f"{len(reference)} populations, {reference.components} components: {', '.join(reference.names)}")

# Fit every sample of the sample file (the same options as the command line's).
fits = tesmar.fit(reference, SAMPLES, header=True, step=0.05, choosebest=0)
for f in fits[:5]:
    mixture = " + ".join(f"{p:.1%} {name}" for name, p in zip(f.populations, f.proportions))
    print(f"{f.sample}: {mixture}  (score {f.score:.4g})")
for note in fits.notes:  # what the reading noticed; also issued as warnings
    print(note)

# The result file the command line writes, byte for byte.
with open(SAMPLES.name + ".out", "w", encoding="utf-8", errors="surrogateescape", newline="") as out:
    out.writelines(tesmar.result_line(f) for f in fits)

# Profiles already in memory: names and a 2-D array (or lists), one row per sample.
values = [[0.5 * (a + b) for a, b in zip(reference.values[0], reference.values[3])]]
(half,) = tesmar.fit(reference, (["half English, half Armenian"], values))
print(half.sample, "->", dict(zip(half.populations, half.proportions)))

# The alternatives behind each answer: the best single populations and mixtures.
with_report = tesmar.fit(reference, SAMPLES, header=True, top=3)
for row in with_report[0].report:
    print(row.kind, row.rank, row.populations, row.proportions, row.score)

# DataFrames in and out, when pandas is installed.
try:
    import pandas as pd
except ImportError:
    pass
else:
    reference_frame = pd.read_csv(REFERENCE, sep="\t", index_col=0)  # names in the index
    samples_frame = pd.read_csv(SAMPLES, sep="\t", index_col=0)
    from_frames = tesmar.fit(reference_frame, samples_frame)
    assert [tesmar.result_line(f) for f in from_frames] == [tesmar.result_line(f) for f in fits]
    frame = tesmar.to_frame(from_frames)  # indexed by sample: best mixture, then band answer
    print(frame[["band_pop1", "band_share1", "band_score"]].head())
    print(frame.groupby("band_pop1").size().sort_values(ascending=False))

# The command line's run, options by its names without the dash.
same = tesmar.fit_file(SAMPLES, REFERENCE, 12, header="yes", refheader="yes", step="0.05")
assert [tesmar.result_line(f) for f in same] == [tesmar.result_line(f) for f in fits]
