"""penalty= and require=: the best mixture against a brute force written here with numpy.

The brute force scores every point of thousandths of every triple (choosebest 0: every
triple p < q < r, in that order) as the tool scores a point, in single precision, then
adds the penalty term in double precision: penalty * ((k a_A + kk a_B) + kkk a_C), with
a_X the population's own summed absolute difference to the sample (in double
precision) and k, kk, kkk the single-precision shares. The first lowest objective in
triple order, then walk order (k, then kk, ascending) is the answer.
"""
import itertools

import numpy as np
import pytest

import tesmar

NAMES = ["French", "Han", "Papuan", "Yoruba", "Karitiana"]
VALUES = np.array([[60.0, 10.0, 30.0], [5.0, 80.0, 15.0], [20.0, 20.0, 60.0], [40.0, 40.0, 20.0],
                   [0.0, 30.0, 70.0]], dtype=np.float32)
SAMPLES = np.array([[45.0, 25.0, 30.0], [22.0, 50.0, 28.0], [10.0, 30.0, 60.0]], dtype=np.float32)


def brute_force(sample, penalty):
    shares = (np.arange(1001) / 1000.0).astype(np.float32)
    j, nn = np.array([(a, b) for a in range(1001) for b in range(1001 - a)]).T
    k, kk, kkk = shares[j], shares[nn], shares[1000 - j - nn]
    alone = np.abs(VALUES.astype(np.float64) - sample.astype(np.float64)).sum(axis=1)
    best = None
    for triple in itertools.combinations(range(len(NAMES)), 3):
        A, B, C = (VALUES[p] for p in triple)
        total = np.zeros(len(j), dtype=np.float32)
        for c in range(len(sample)):
            d = ((B[c] * kk + C[c] * kkk) + A[c] * k) - sample[c]
            total = total + np.abs(d)
        a, b, c = (alone[p] for p in triple)
        term = (k.astype(np.float64) * a + kk.astype(np.float64) * b) + kkk.astype(np.float64) * c
        objective = total.astype(np.float64) + penalty * term
        i = int(np.argmin(objective))
        if best is None or objective[i] < best[0]:
            best = (objective[i], total[i],
                    {NAMES[p]: float(s[i]) for p, s in zip(triple, (k, kk, kkk)) if s[i] > 0})
    return best


@pytest.mark.parametrize("penalty", [0.25, 1.0, 0.3])
def test_the_best_mixture_has_the_lowest_penalised_objective(penalty):
    fits = tesmar.fit((NAMES, VALUES), (["a", "b", "c"], SAMPLES), penalty=penalty)
    plain = tesmar.fit((NAMES, VALUES), (["a", "b", "c"], SAMPLES))
    # The setting is a single-precision number, as every setting of the fit.
    weight = float(np.float32(penalty))
    for sample, fit, before in zip(SAMPLES, fits, plain):
        objective, score, mixture = brute_force(sample, weight)
        assert fit.best is not None
        assert fit.best.objective == objective
        assert np.float32(fit.best.score) == score
        assert dict(zip(fit.best.populations, (float(np.float32(s)) for s in fit.best.proportions))) == mixture
        assert tesmar.result_line(fit) == tesmar.result_line(before)
        assert before.best.objective is None


def test_the_frame_and_fit_file_carry_the_objective(tmp_path):
    fits = tesmar.fit((NAMES, VALUES), (["a", "b", "c"], SAMPLES), penalty=0.5)
    ref = tmp_path / "ref.txt"
    ref.write_text("".join(n + "\t" + "\t".join(f"{v:g}" for v in row) + "\n" for n, row in zip(NAMES, VALUES)))
    samples = tmp_path / "s.txt"
    samples.write_text("".join(n + "\t" + "\t".join(f"{v:g}" for v in row) + "\n"
                               for n, row in zip("abc", SAMPLES)))
    from_file = tesmar.fit_file(samples, ref, components=3, penalty=0.5)
    assert [(f.best.populations, f.best.objective) for f in from_file] == \
        [(f.best.populations, f.best.objective) for f in fits]
    pandas = pytest.importorskip("pandas")
    frame = tesmar.to_frame(fits)
    assert list(frame.columns)[-1] == "best_objective"
    assert list(frame["best_objective"]) == [f.best.objective for f in fits]
    assert "best_objective" not in tesmar.to_frame(tesmar.fit((NAMES, VALUES), (["a"], SAMPLES[:1]))).columns
    assert isinstance(frame, pandas.DataFrame)


@pytest.mark.parametrize("value, message", [
    (-0.5, "'-0.5' is not a penalty; give a number of 0 or more"),
    ("much", "'much' is not a penalty; give a number of 0 or more"),
    (float("nan"), "is not a penalty"),
    (float("inf"), "is not a penalty"),
])
def test_a_wrong_penalty_is_refused(value, message):
    with pytest.raises(tesmar.Error, match=message):
        tesmar.fit((NAMES, VALUES), (["a"], SAMPLES[:1]), penalty=value)


def brute_force_bounded(sample, bounds):
    """The first lowest score over the points whose groups' summed shares (in
    thousandths) lie within their bounds: bounds maps a tuple of populations to
    (lowest, highest) thousandths."""
    shares = (np.arange(1001) / 1000.0).astype(np.float32)
    j, nn = np.array([(a, b) for a in range(1001) for b in range(1001 - a)]).T
    k, kk, kkk = shares[j], shares[nn], shares[1000 - j - nn]
    best = None
    for triple in itertools.combinations(range(len(NAMES)), 3):
        A, B, C = (VALUES[p] for p in triple)
        total = np.zeros(len(j), dtype=np.float32)
        for c in range(len(sample)):
            d = ((B[c] * kk + C[c] * kkk) + A[c] * k) - sample[c]
            total = total + np.abs(d)
        ok = np.ones(len(j), dtype=bool)
        for group, (lowest, highest) in bounds.items():
            held = sum(th for p, th in zip(triple, (j, nn, 1000 - j - nn)) if NAMES[p] in group)
            held = held if not isinstance(held, int) else np.full(len(j), held)
            ok &= (held >= lowest) & (held <= highest)
        if not ok.any():
            continue
        masked = np.where(ok, total, np.float32(np.inf))
        i = int(np.argmin(masked))
        if best is None or masked[i] < best[0]:
            best = (masked[i], {NAMES[p]: float(s[i]) for p, s in zip(triple, (k, kk, kkk)) if s[i] > 0})
    return best


@pytest.mark.parametrize("require, bounds", [
    ({"Papuan": (0.2, None)}, {("Papuan",): (200, 1000)}),
    ({("French", "Yoruba"): (None, 0.3), "Han": (0.1, 0.5)}, {("French", "Yoruba"): (0, 300), ("Han",): (100, 500)}),
    ("Karitiana>=0.25", {("Karitiana",): (250, 1000)}),
])
def test_the_best_mixture_keeps_to_the_bounds(require, bounds):
    fits = tesmar.fit((NAMES, VALUES), (["a", "b", "c"], SAMPLES), require=require)
    for sample, fit in zip(SAMPLES, fits):
        score, mixture = brute_force_bounded(sample, bounds)
        assert np.float32(fit.best.score) == score
        assert dict(zip(fit.best.populations, (float(np.float32(s)) for s in fit.best.proportions))) == mixture


def test_bounds_no_mixture_meets_are_refused():
    with pytest.raises(tesmar.Error, match="no mixture of at most 1 populations"):
        tesmar.fit((NAMES, VALUES), (["a"], SAMPLES[:1]), require={"Han": (0.5, None), "Papuan": (0.5, None)},
                   sources=1)
    with pytest.raises(tesmar.Error, match="the closest is 'Han'"):
        tesmar.fit((NAMES, VALUES), (["a"], SAMPLES[:1]), require={"Hann": (0.5, None)})


def test_more_sources_take_the_penalty_and_bounds():
    """metric='euclidean' with a penalty and more than three sources: the objective is
    the squared distance plus the penalty term of the shares, worked out here; by the
    summed absolute difference bounds hold beyond three sources (where the solver is
    built in); a runner-up of another set of populations beside every answer."""
    names = NAMES + ["Basque", "Maya"]
    values = np.vstack([VALUES, [[50.0, 25.0, 25.0], [10.0, 10.0, 80.0]]]).astype(np.float32)
    samples = np.array([[30.0, 30.0, 40.0], [25.0, 35.0, 40.0]], dtype=np.float32)
    fits = tesmar.fit((names, values), (["a", "b"], samples), metric="euclidean", sources=5, penalty=0.5)
    for sample, fit in zip(samples, fits):
        best = fit.best
        shares = [np.float32(s) for s in best.proportions]
        rows = [values[names.index(p)] for p in best.populations]
        alone = {p: float(sum(float(np.float32(v - t)) ** 2 for v, t in zip(values[names.index(p)], sample)))
                 for p in best.populations}
        mixed = [np.float32(0.0)] * len(sample)
        squared = 0.0
        for c in range(len(sample)):
            m = None
            for row, s in zip(rows, shares):
                term = np.float32(row[c] * s)
                m = term if m is None else np.float32(m + term)
            mixed[c] = m
            squared += float(np.float32(m - sample[c])) ** 2
        term = 0.0
        for p, s in zip(best.populations, shares):
            term += float(s) * alone[p]
        assert best.objective == pytest.approx(squared + 0.5 * term, rel=1e-12)
        assert best.runner_up is not None
        assert set(best.runner_up.populations) != set(best.populations)
    try:
        bounded = tesmar.fit((names, values), (["a", "b"], samples), sources=5,
                             require={"Han": (0.2, None), "Maya": (0.1, None), "Yoruba": (None, 0.05)})
    except tesmar.Error as e:  # a build without the linear-programming solver
        assert "linear-programming solver" in str(e)
        return
    for fit in bounded:
        share = dict(zip(fit.best.populations, fit.best.proportions))
        assert share.get("Han", 0) >= 0.2 - 1e-6
        assert share.get("Maya", 0) >= 0.1 - 1e-6
        assert share.get("Yoruba", 0) <= 0.05 + 1e-6
