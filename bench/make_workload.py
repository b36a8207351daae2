#!/usr/bin/env python3
"""Writes a deterministic reference table and sample table for benchmarks.

usage: make_workload.py POPS COMPONENTS SAMPLES OUTDIR [SEED]

The reference holds POPS populations of COMPONENTS percentages (two decimals); each
sample mixes up to three populations with noise. Identical arguments give identical
files."""
import os
import random
import sys


def main():
    pops, comps, samples, outdir = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    seed = int(sys.argv[5]) if len(sys.argv) > 5 else 1
    rng = random.Random(seed * 1000003 + pops * 1009 + comps * 31 + samples)
    os.makedirs(outdir, exist_ok=True)
    refs = []
    for i in range(pops):
        w = [rng.random() ** 3 for _ in range(comps)]
        w[i % comps] += 3.0 + 5.0 * rng.random()
        t = sum(w)
        refs.append([100.0 * x / t for x in w])
    with open(os.path.join(outdir, "reference.txt"), "w") as f:
        for i, r in enumerate(refs):
            f.write(f"Pop{i + 1}\t" + "\t".join(f"{v:.2f}" for v in r) + "\n")
    with open(os.path.join(outdir, "samples.txt"), "w") as f:
        for s in range(samples):
            chosen = rng.sample(range(pops), rng.choice([1, 2, 3]))
            w = [rng.random() + 0.2 for _ in chosen]
            t = sum(w)
            mix = [0.0] * comps
            for p, x in zip(chosen, w):
                for c in range(comps):
                    mix[c] += refs[p][c] * x / t
            noisy = [max(0.0, v + rng.gauss(0.0, 0.5)) for v in mix]
            f.write(f"S{s + 1}\t" + "\t".join(f"{v:.2f}" for v in noisy) + "\n")


if __name__ == "__main__":
    main()
