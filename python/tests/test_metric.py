"""metric="euclidean": the best mixture against a brute force written here with numpy,
and the same answers through the command line and fit_file.

The brute force scores every point of thousandths of every triple (choosebest 0: every
triple p < q < r, in that order): for c ascending, the single-precision difference
d_c = ((B_c kk + C_c kkk) + A_c k) - t_c, and sum += d_c * d_c in double precision.
The first lowest sum in triple order, then walk order (k, then kk, ascending) is the
answer; its distance is the square root of that sum.
"""
import itertools
import math
import random

import numpy as np
import pytest

import tesmar
from conftest import g, mixtures, random_table, write_table


def brute_force(values, sample, sources=3):
    shares = (np.arange(1001) / 1000.0).astype(np.float32)
    j, nn = np.array([(a, b) for a in range(1001) for b in range(1001 - a)]).T
    k, kk, kkk = shares[j], shares[nn], shares[1000 - j - nn]
    positive = (j > 0).astype(int) + (nn > 0) + (1000 - j - nn > 0)
    best = None
    for triple in itertools.combinations(range(len(values)), 3):
        A, B, C = (values[p] for p in triple)
        total = np.zeros(len(j), dtype=np.float64)
        for c in range(len(sample)):
            d = ((B[c] * kk + C[c] * kkk) + A[c] * k) - sample[c]
            total = total + d.astype(np.float64) ** 2
        total = np.where(positive <= sources, total, np.inf)
        i = int(np.argmin(total))
        if best is None or total[i] < best[0]:
            best = (total[i], [(triple[0], k[i]), (triple[1], kk[i]), (triple[2], kkk[i])])
    return best


def largest_first(names, pairs):
    kept = [(names[p], float(s)) for p, s in pairs if s > 0]
    return sorted(kept, key=lambda x: -x[1])


@pytest.mark.parametrize("seed, kind, sources", [(1, "admixture", 3), (2, "pca", 3), (3, "admixture", 2),
                                                 (4, "pca", 1)])
def test_the_nearest_point_of_the_grid(seed, kind, sources):
    rng = random.Random(seed)
    names = [f"P{i}" for i in range(6)]
    rows = random_table(rng, names, 4, kind)
    samples = mixtures(rng, rows, 4, 0.01 if kind == "pca" else 1.0)
    values = np.array(rows, dtype=np.float32)
    fits = tesmar.fit((names, values), ([f"s{i}" for i in range(4)], np.array(samples, dtype=np.float32)),
                      metric="euclidean", sources=sources)
    for sample, fit in zip(np.array(samples, dtype=np.float32), fits):
        total, pairs = brute_force(values, sample, sources)
        assert fit.best is not None
        assert g(fit.best.distance) == g(float(np.float32(math.sqrt(total))))  # shown as the table shows it
        got = list(zip(fit.best.populations, (float(np.float32(s)) for s in fit.best.proportions)))
        assert sorted(got) == sorted(largest_first(names, pairs))


def test_the_command_line_and_fit_file_give_the_same(cli, tmp_path):
    rng = random.Random(27)
    names = [f"P{i}" for i in range(8)]
    rows = random_table(rng, names, 5, "admixture")
    samples = mixtures(rng, rows, 10, 1.0)
    ref_path = write_table(tmp_path / "ref.txt", names, rows)
    sam_path = write_table(tmp_path / "s.txt", [f"s{i}" for i in range(10)], samples)
    run = cli(sam_path, ref_path, 8, tmp_path, components=5, metric="euclidean")
    assert run.returncode == 0, run.stderr
    table = (tmp_path / "cli-best.tsv").read_text().splitlines()
    header = table[0].split("\t")
    fits = tesmar.fit(tesmar.Reference(names, rows), ([f"s{i}" for i in range(10)], samples), metric="euclidean")
    from_file = tesmar.fit_file(sam_path, ref_path, 8, components=5, metric="euclidean")
    assert [repr(f.best) for f in from_file] == [repr(f.best) for f in fits]
    plain = tesmar.fit(tesmar.Reference(names, rows), ([f"s{i}" for i in range(10)], samples))
    frame = tesmar.to_frame(fits)
    for line, fit, before in zip(table[1:], fits, plain):
        cells = dict(zip(header, line.split("\t")))
        row = frame.loc[cells["sample"]]
        pairs = [(cells[f"pop{k}"], cells[f"share{k}"]) for k in range(1, 4) if cells[f"pop{k}"]]
        assert [(row[f"best_pop{k}"], g(row[f"best_share{k}"])) for k in range(1, len(pairs) + 1)] == pairs
        assert (g(row.best_score), g(row.best_distance)) == (cells["score"], cells["distance"])
        assert fit.best.distance <= before.best.distance
        assert tesmar.result_line(fit) == tesmar.result_line(before)


def test_an_unknown_metric_is_refused():
    with pytest.raises(tesmar.Error, match="'manhattan' is not a metric; give l1"):
        tesmar.fit((["A", "B", "C"], [[1.0], [2.0], [3.0]]), (["s"], [[1.5]]), metric="manhattan")


def test_more_than_three_sources():
    # 1.5 is a mixture of A and B, or of A and C, exactly: distance 0 with any number.
    for sources in ("all", 4):
        fits = tesmar.fit((["A", "B", "C", "D"], [[1.0], [2.0], [3.0], [4.0]]), (["s"], [[1.5]]),
                          metric="euclidean", sources=sources)
        assert fits[0].best.distance == 0.0
