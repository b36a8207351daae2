#!/usr/bin/env python3
"""Writes a deterministic PCA-like reference sheet and sample sheet for benchmarks.

usage: make_pca_workload.py POPS COMPONENTS SAMPLES OUTDIR [SEED]

Populations are points with structure, as PCA coordinates of real populations are:
eight regional centres, each population a mix of one to three centres plus its own
drift, every coordinate spreading less than the one before (component c has a spread
of 0.12 / (1 + 0.45 c)). Nine samples in ten mix one to four populations with shares
of at least a tenth and add noise; the tenth lies outside every mixture (a centre of
its own, far from the others). Comma-separated, six decimals, with header lines:
OUTDIR/reference.csv and OUTDIR/samples.csv. Identical arguments give identical
files."""
import os
import random
import sys


def main():
    pops, comps, samples, outdir = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    seed = int(sys.argv[5]) if len(sys.argv) > 5 else 1
    rng = random.Random(seed * 1000003 + pops * 1009 + comps * 31 + samples)
    spread = [0.12 / (1.0 + 0.45 * c) for c in range(comps)]
    centres = [[rng.gauss(0.0, s) for s in spread] for _ in range(8)]
    refs = []
    for _ in range(pops):
        chosen = rng.sample(range(len(centres)), rng.choice([1, 1, 2, 2, 3]))
        w = [rng.random() + 0.3 for _ in chosen]
        total = sum(w)
        point = [sum(centres[k][c] * x / total for k, x in zip(chosen, w)) for c in range(comps)]
        refs.append([v + rng.gauss(0.0, 0.25 * s) for v, s in zip(point, spread)])
    os.makedirs(outdir, exist_ok=True)
    header = ",".join(f"PC{c + 1}" for c in range(comps))
    with open(os.path.join(outdir, "reference.csv"), "w") as f:
        f.write("Population," + header + "\n")
        for i, r in enumerate(refs):
            f.write(f"Pop{i + 1}," + ",".join(f"{v:.6f}" for v in r) + "\n")
    with open(os.path.join(outdir, "samples.csv"), "w") as f:
        f.write("Sample," + header + "\n")
        for s in range(samples):
            if s % 10 == 9:
                point = [rng.gauss(0.0, 2.5 * x) for x in spread]
            else:
                chosen = rng.sample(range(pops), rng.choice([1, 2, 3, 3, 4, 4]))
                w = [rng.random() + 0.1 for _ in chosen]
                total = sum(w)
                point = [sum(refs[p][c] * x / total for p, x in zip(chosen, w)) for c in range(comps)]
            noisy = [v + rng.gauss(0.0, 0.003 + 0.02 * x) for v, x in zip(point, spread)]
            f.write(f"S{s + 1}," + ",".join(f"{v:.6f}" for v in noisy) + "\n")


if __name__ == "__main__":
    main()
