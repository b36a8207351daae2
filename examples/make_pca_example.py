#!/usr/bin/env python3
"""Writes the second shipped example, in the other common layout: a comma-separated
reference sheet with a header line, 60 populations by 25 PCA-like coordinates
(negative values, six decimals, spreading less from one component to the next), names
with colons and spaces (one with a comma, quoted as spreadsheets quote it), and a
comma-separated sample sheet of 20 samples mixed from up to three populations."""
import csv
import random

COMPONENTS = [f"PC{i + 1}" for i in range(25)]
REGIONS = ["Atlantic Coast", "Baltic Shore", "Central Plain", "Danube Valley", "Eastern Steppe",
           "Fjord Country", "Greater Delta", "High Plateau", "Inland Sea", "Jade River",
           "Karst Hills", "Lake District"]
GROUPS = ["North", "South", "East", "West", "Highland"]

rng = random.Random(20261216)


def name(i):
    region = REGIONS[i % len(REGIONS)]
    group = GROUPS[i // len(REGIONS)]
    code = "".join(w[0] for w in region.split()) + group[0]
    # One name holds a comma, as "Region, Group" names in spreadsheets often do.
    label = f"{region}, {group}" if i == 7 else f"{region} {group}"
    return f"{label}:{code}{rng.randrange(1, 10000):04d}"


def profile():
    return [rng.gauss(0.0, 0.12 / (1.0 + 0.45 * c)) for c in range(len(COMPONENTS))]


def fmt(values):
    return [f"{v:.6f}" for v in values]


names = [name(i) for i in range(60)]
refs = [profile() for _ in names]
with open("pca_reference.csv", "w", newline="") as f:
    w = csv.writer(f, lineterminator="\n")
    w.writerow(["Population"] + COMPONENTS)
    for n, values in zip(names, refs):
        w.writerow([n] + fmt(values))

with open("pca_samples.csv", "w", newline="") as f:
    w = csv.writer(f, lineterminator="\n")
    w.writerow(["Sample"] + COMPONENTS)
    for s in range(20):
        k = rng.choice([1, 2, 2, 3, 3, 3])
        pops = rng.sample(range(len(names)), k)
        shares = [rng.random() + 0.2 for _ in pops]
        total = sum(shares)
        mix = [sum(refs[p][c] * sh / total for p, sh in zip(pops, shares)) for c in range(len(COMPONENTS))]
        noisy = [v + rng.gauss(0.0, 0.004 / (1.0 + 0.2 * c)) for c, v in enumerate(mix)]
        w.writerow([f"Sample {s + 1:02d}:kit"] + fmt(noisy))
