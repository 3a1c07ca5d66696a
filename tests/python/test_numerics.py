"""fit and randn against the tool's fit and randn (bit for bit) and against
numpy/scipy."""
import numpy as np
import pytest
from scipy import stats

import mrcops


def tool_fit(tool, tmp_path, x, y, sigma=None):
    lines = [f"{float(a)!r} {float(b)!r}" + (f" {float(s)!r}" if sigma is not None else "")
             for a, b, s in zip(x, y, sigma if sigma is not None else x)]
    (tmp_path / "points.txt").write_text("\n".join(lines) + "\n")
    out = {}
    for line in tool("fit", "points.txt").out.splitlines()[1:]:
        key, value = line.split()
        out[key] = float(value)
    return out


FITS = [
    # x, y, sigma
    ([1, 2, 3, 4, 5], [1.1, 2.9, 5.2, 6.8, 9.1], None),
    ([1, 2, 3, 4, 5], [1.1, 2.9, 5.2, 6.8, 9.1], [2, 2, 2, 2, 2]),
    (list(np.linspace(-3, 7, 13)), list(np.sin(np.linspace(0, 4, 13)) + 0.5 * np.linspace(-3, 7, 13)),
     list(0.1 + np.linspace(0, 1, 13))),
    # far from 0, with scatter of 1: the intercept lies 50 spreads away
    (list(30000.0 + np.arange(2000)),
     list(3.0 - 0.5 * (30000.0 + np.arange(2000)) + np.random.default_rng(1).normal(size=2000)), None),
]


@pytest.mark.parametrize("x,y,sigma", FITS)
def test_fit_equals_the_tool_and_least_squares(tmp_path, tool, x, y, sigma):
    got = mrcops.fit(np.array(x), np.array(y), sigma)
    theirs = tool_fit(tool, tmp_path, x, y, sigma)
    mine = {"intercept": got.intercept, "slope": got.slope, "sigmaIntercept": got.sigma_intercept,
            "sigmaSlope": got.sigma_slope, "chiSquare": got.chi_square, "goodness": got.goodness}
    assert mine == {k: float(np.float32(v)) for k, v in theirs.items()}  # %.9g: every float exactly
    assert got.weighted == (sigma is not None)

    # Weighted least squares in double.
    x, y = np.array(x, np.float64), np.array(y, np.float64)
    w = 1 / np.array(sigma, np.float64) ** 2 if sigma is not None else np.ones_like(x)
    A = np.stack([np.ones_like(x), x], axis=1)
    cov = np.linalg.inv(A.T @ (A * w[:, None]))
    a, b = cov @ (A.T @ (w * y))
    chi2 = float((w * (y - a - b * x) ** 2).sum())
    scale = 1.0 if sigma is not None else np.sqrt(chi2 / (len(x) - 2))
    sigma_a = np.sqrt(cov[0, 0]) * scale
    # Single-precision sums: a tenth of its deviation (without the centring
    # the far case misses by a dozen).
    assert abs(got.intercept - a) <= 0.1 * sigma_a + 1e-5
    assert got.slope == pytest.approx(b, rel=1e-5, abs=1e-6)
    assert got.sigma_intercept == pytest.approx(sigma_a, rel=1e-3, abs=1e-6)
    assert got.sigma_slope == pytest.approx(np.sqrt(cov[1, 1]) * scale, rel=1e-3, abs=1e-7)
    assert got.chi_square == pytest.approx(chi2, rel=1e-3, abs=1e-6)
    expected_goodness = stats.chi2.sf(chi2, len(x) - 2) if sigma is not None else 1.0
    assert got.goodness == pytest.approx(expected_goodness, rel=1e-3, abs=1e-6)


def test_fit_refuses_what_it_cannot_fit():
    for args, message in [
        (([1, 2], [1, 2]), "at least 3"),
        (([1, 1, 1], [1, 2, 3]), "all x values are equal"),
        (([1, 2, 3], [1, 2]), "same length"),
        (([1, 2, 3], [1, 2, 3], [1, 0, 1]), r"sigma\[1\] is 0"),
        (([1, 2, np.nan], [1, 2, 3]), r"x\[2\] is nan"),
        (([1, 2, 3], [1, np.inf, 3]), r"y\[1\] is inf"),
        (([1, 2, 3], [1, 2, 1e39]), "single precision"),
        (([[1, 2, 3]], [1, 2, 3]), "1-D"),
        ((["a", "b", "c"], [1, 2, 3]), "real numbers"),
        (([1, 2, 3], [1j, 2, 3]), "real numbers"),
    ]:
        with pytest.raises(ValueError, match=message):
            mrcops.fit(*args)


def tool_randn(tool, n, method, seed):
    return [float(v) for v in tool("randn", n, "--method", method, "--seed", seed).out.split()]


@pytest.mark.parametrize("method", ["sum12", "box-muller", "polar"])
def test_seeded_draws_equal_the_tools_even_after_half_a_pair(tool, method):
    expected = tool_randn(tool, 7, method, 11)
    assert list(mrcops.randn(7, method=method, seed=11)) == expected
    mrcops.randn(3, method=method)  # leaves the second deviate of a pair waiting
    assert list(mrcops.randn(7, method=method, seed=11)) == expected
    mrcops.randn(1, method="polar")
    assert list(mrcops.randn(7, method=method, seed=11)) == expected


def test_unseeded_draws_go_on_and_differ_between_processes():
    a = mrcops.randn(4, method="sum12", seed=5)
    b = mrcops.randn(4, method="sum12")
    assert list(np.concatenate([a, b])) == list(mrcops.randn(8, method="sum12", seed=5))
    from conftest import run_python
    code = "import mrcops; print(list(mrcops.randn(3)))"
    assert run_python(code).stdout != run_python(code).stdout


@pytest.mark.parametrize("method", ["sum12", "box-muller", "polar"])
def test_deviates_are_standard_normal(method):
    v = mrcops.randn(20000, method=method, seed=3)
    assert v.dtype == np.float64 and v.shape == (20000,)
    assert stats.kstest(v, "norm").pvalue > 1e-3
    if method == "sum12":
        assert v.min() >= -6 and v.max() < 6
    assert mrcops.randn(0).shape == (0,)
