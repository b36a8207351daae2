#!/usr/bin/env python3
"""Writes the shipped example: a 12-component reference table of 12 populations and
30 samples mixed from them, in the layout of an admixture calculator's output
(percentages with two decimals, tab-separated, header line)."""
import random

COMPONENTS = ["North_Atlantic", "Baltic", "West_Med", "West_Asian", "East_Med", "Red_Sea",
              "South_Asian", "East_Asian", "Siberian", "Amerindian", "Oceanian", "Northeast_African"]
POPULATIONS = ["English", "Lithuanian", "Sardinian", "Armenian", "Greek", "Saudi",
               "Punjabi", "Han", "Yakut", "Maya", "Papuan", "Ethiopian"]

rng = random.Random(20261215)


def profile(main):
    weights = [rng.random() ** 3 for _ in COMPONENTS]
    weights[main] += 6.0 + 4.0 * rng.random()
    total = sum(weights)
    return [100.0 * w / total for w in weights]


def fmt(values):
    return "\t".join(f"{v:.2f}" for v in values)


refs = [profile(i) for i in range(len(POPULATIONS))]
with open("reference.txt", "w") as f:
    f.write("Population\t" + "\t".join(COMPONENTS) + "\n")
    for name, values in zip(POPULATIONS, refs):
        f.write(f"{name}\t{fmt(values)}\n")

with open("samples.txt", "w") as f:
    f.write("Sample\t" + "\t".join(COMPONENTS) + "\n")
    for s in range(30):
        n = rng.choice([1, 2, 2, 3, 3, 3])
        pops = rng.sample(range(len(POPULATIONS)), n)
        shares = [rng.random() + 0.2 for _ in pops]
        total = sum(shares)
        mix = [0.0] * len(COMPONENTS)
        for p, w in zip(pops, shares):
            for c in range(len(COMPONENTS)):
                mix[c] += refs[p][c] * w / total
        noisy = [max(0.0, v + rng.gauss(0.0, 0.6)) for v in mix]
        scale = 100.0 / sum(noisy)
        f.write(f"S{s + 1:02d}\t{fmt([v * scale for v in noisy])}\n")
