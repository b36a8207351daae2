"""aggregate=: the best mixture of individual rows, summed by population, against a
brute force written here with numpy.

The brute force scores every point of thousandths of every triple of rows (choosebest
0: every triple p < q < r, in that order) as the tool scores a point, in single
precision; the first lowest score in triple order, then walk order (k, then kk,
ascending) is the mixture of people. Its shares are then summed by the name before ':'
as whole thousandths, and each population's people counted.
"""
import itertools

import numpy as np
import pytest

import tesmar

PEOPLE = ["French:1", "French:2", "French:3", "Han:1", "Han:2", "Papuan:1", "Papuan:2", "Yoruba:1",
          "Yoruba:2"]
RNG = np.random.default_rng(27)
VALUES = RNG.uniform(0.0, 1.0, size=(len(PEOPLE), 4)).astype(np.float32)
SAMPLES = RNG.uniform(0.0, 1.0, size=(3, 4)).astype(np.float32)


def brute_force(sample):
    shares = (np.arange(1001) / 1000.0).astype(np.float32)
    j, nn = np.array([(a, b) for a in range(1001) for b in range(1001 - a)]).T
    k, kk, kkk = shares[j], shares[nn], shares[1000 - j - nn]
    best = None
    for triple in itertools.combinations(range(len(PEOPLE)), 3):
        A, B, C = (VALUES[p] for p in triple)
        total = np.zeros(len(j), dtype=np.float32)
        for c in range(len(sample)):
            d = ((B[c] * kk + C[c] * kkk) + A[c] * k) - sample[c]
            total = total + np.abs(d)
        i = int(np.argmin(total))
        if best is None or total[i] < best[0]:
            best = (total[i], triple, (int(j[i]), int(nn[i]), int(1000 - j[i] - nn[i])))
    return best


def summed(triple, thousandths):
    """Populations largest first (equal sums in order of first appearance in the
    triple), each with its summed thousandths and people."""
    order, sums, people = [], {}, {}
    for row, t in zip(triple, thousandths):
        if t == 0:
            continue
        pop = PEOPLE[row].split(":")[0]
        if pop not in sums:
            order.append(pop)
            sums[pop], people[pop] = 0, 0
        sums[pop] += t
        people[pop] += 1
    order.sort(key=lambda p: -sums[p])
    return order, sums, people


@pytest.fixture(scope="module")
def fits():
    return tesmar.fit((PEOPLE, VALUES), (["s1", "s2", "s3"], SAMPLES), aggregate=":", choosebest=0, top=3)


def test_summed_best_mixture_is_the_brute_forces(fits):
    sizes = {"French": 3, "Han": 2, "Papuan": 2, "Yoruba": 2}
    for f, sample in zip(fits, SAMPLES):
        score, triple, thousandths = brute_force(sample)
        order, sums, people = summed(triple, thousandths)
        assert f.best.populations == order
        # Summed in thousandths: exactly the single-precision share of that many.
        assert [np.float32(x) for x in f.best.proportions] == [np.float32(sums[p] / 1000.0) for p in order]
        assert f.best.people == [(people[p], sizes[p]) for p in order]
        assert f.best.people_text == ", ".join(f"{p}: {people[p]} of {sizes[p]}" for p in order)
        assert f.best.score == pytest.approx(float(score), rel=1e-6)
        # The result line stays over the people themselves.
        assert all(":" in name for name in f.populations)
        # The report's single rows are people; its best row names populations.
        kinds = {r.kind: r for r in f.report}
        assert ":" in kinds["single"].populations[0]
        assert kinds["best"].populations == order


def test_frames_speak_of_populations(fits):
    pandas = pytest.importorskip("pandas")
    frame = tesmar.to_frame(fits)
    assert list(frame.columns)[-1] == "best_people"
    assert frame["best_people"].tolist() == [f.best.people_text for f in fits]
    matrix = tesmar.to_matrix(fits, populations="all")
    assert list(matrix.columns) == ["French", "Han", "Papuan", "Yoruba"]
    assert isinstance(matrix, pandas.DataFrame)
    for f, (_, row) in zip(fits, matrix.iterrows()):
        assert row.sum() == pytest.approx(1.0, abs=1e-6)
        for pop, share in zip(f.best.populations, f.best.proportions):
            assert row[pop] == pytest.approx(share)


def test_refused_with_grouped_rows():
    with pytest.raises(tesmar.Error, match="grouped into populations already"):
        tesmar.fit((PEOPLE, VALUES), (["s1"], SAMPLES[:1]), refgroup=":", aggregate=":")
