#!/usr/bin/env python3
"""Writes a random reference sheet and samples that lie inside it, the hard case of the
best mixture of a few sources: many subsets of populations score alike.

usage: make_random_workload.py POPS COMPONENTS SAMPLES OUTDIR [SEED]

Every population is COMPONENTS values drawn uniformly from [0, 1) (four decimals);
every sample mixes all populations with random weights, so it lies near their centre.
Tab-separated, without header lines: OUTDIR/reference.txt and OUTDIR/samples.txt.
Identical arguments give identical files. Time -sources 4 on it, e.g.

    tesmar -ref OUTDIR/reference.txt -file OUTDIR/samples.txt -refpops all \\
        -components all -sources 4 -choosebest 3 -threads 1 -best best.tsv"""
import os
import random
import sys


def main():
    pops, comps, samples, outdir = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    seed = int(sys.argv[5]) if len(sys.argv) > 5 else 1
    rng = random.Random(seed * 7919 + pops * 31 + comps)
    os.makedirs(outdir, exist_ok=True)
    refs = [[rng.random() for _ in range(comps)] for _ in range(pops)]
    with open(os.path.join(outdir, "reference.txt"), "w") as f:
        for i, r in enumerate(refs):
            f.write(f"R{i + 1}\t" + "\t".join(f"{v:.4f}" for v in r) + "\n")
    with open(os.path.join(outdir, "samples.txt"), "w") as f:
        for s in range(samples):
            w = [rng.random() for _ in range(pops)]
            total = sum(w)
            mix = [sum(refs[i][c] * w[i] for i in range(pops)) / total for c in range(comps)]
            f.write(f"S{s + 1}\t" + "\t".join(f"{v:.4f}" for v in mix) + "\n")


if __name__ == "__main__":
    main()
