"""exclude= and only=: the best mixture against a brute force written here with numpy.

The brute force scores every point of thousandths of every triple (choosebest 0: every
triple p < q < r, in that order) as the tool scores a point, in single precision:
for c ascending, total += |((B_c kk + C_c kkk) + A_c k) - t_c|, with k, kk, kkk the
shares of the triple's first, second and third population. A point counts when every
population with a share above 0 is allowed; the first lowest score in triple order,
then walk order (k, then kk, ascending) is the answer.
"""
import itertools

import numpy as np
import pytest

import tesmar

NAMES = ["French", "Han", "Papuan", "Yoruba", "Karitiana"]
VALUES = np.array([[60.0, 10.0, 30.0], [5.0, 80.0, 15.0], [20.0, 20.0, 60.0], [40.0, 40.0, 20.0],
                   [0.0, 30.0, 70.0]], dtype=np.float32)
SAMPLES = np.array([[45.0, 25.0, 30.0], [22.0, 50.0, 28.0], [10.0, 30.0, 60.0]], dtype=np.float32)


def brute_force(sample, allowed):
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
        for share, p in zip((k, kk, kkk), triple):
            if not allowed[p]:
                ok &= share == 0
        if not ok.any():
            continue
        masked = np.where(ok, total, np.float32(np.inf))
        i = int(np.argmin(masked))
        if best is None or masked[i] < best[0]:
            best = (masked[i], {NAMES[p]: float(s[i]) for p, s in zip(triple, (k, kk, kkk)) if s[i] > 0})
    return best


@pytest.mark.parametrize("exclude, only", [
    (["French"], None),
    ("Han,Yoruba", None),
    (None, ["Papuan", "Karitiana"]),
    (["Papuan"], "French, Papuan ,Han"),
])
def test_the_best_mixture_keeps_to_the_allowed_populations(exclude, only):
    def names(value):
        if value is None:
            return None
        return [n.strip() for n in value.split(",")] if isinstance(value, str) else value

    allowed = [(only is None or n in names(only)) and (exclude is None or n not in names(exclude)) for n in NAMES]
    plain = tesmar.fit((NAMES, VALUES), (["a", "b", "c"], SAMPLES))
    fits = tesmar.fit((NAMES, VALUES), (["a", "b", "c"], SAMPLES), exclude=exclude, only=only)
    for sample, fit, before in zip(SAMPLES, fits, plain):
        score, mixture = brute_force(sample, allowed)
        assert fit.best is not None
        assert np.float32(fit.best.score) == score
        assert dict(zip(fit.best.populations, (float(np.float32(s)) for s in fit.best.proportions))) == mixture
        assert tesmar.result_line(fit) == tesmar.result_line(before)


def test_a_list_and_a_text_are_the_same_and_fit_file_takes_them(tmp_path):
    listed = tesmar.fit((NAMES, VALUES), (["a", "b", "c"], SAMPLES), exclude=["French", "Han"])
    text = tesmar.fit((NAMES, VALUES), (["a", "b", "c"], SAMPLES), exclude="French,Han")
    assert [repr(f.best) for f in listed] == [repr(f.best) for f in text]
    ref = tmp_path / "ref.txt"
    ref.write_text("".join(n + "\t" + "\t".join(f"{v:g}" for v in row) + "\n" for n, row in zip(NAMES, VALUES)))
    samples = tmp_path / "s.txt"
    samples.write_text("".join(n + "\t" + "\t".join(f"{v:g}" for v in row) + "\n"
                               for n, row in zip("abc", SAMPLES)))
    from_file = tesmar.fit_file(samples, ref, components=3, exclude=("French", "Han"))
    assert [repr(f.best) for f in from_file] == [repr(f.best) for f in listed]


@pytest.mark.parametrize("options, words", [
    ({"exclude": ["Frnech"]}, "exclude names 'Frnech', which is no population of the reference; the closest is "
                              "'French'"),
    ({"only": "Han", "exclude": ["Han"]}, "removes every population that only allows"),
    ({"exclude": NAMES}, "leaves no population"),
])
def test_restrictions_that_cannot_be_kept_raise_settings_errors(options, words):
    with pytest.raises(tesmar.Error) as caught:
        tesmar.fit((NAMES, VALUES), (["a"], SAMPLES[:1]), **options)
    assert words in str(caught.value)
    assert caught.value.kind == "settings"
