"""The numerical utilities: the straight-line fit and normal deviates."""
from __future__ import annotations

from typing import Optional

import numpy as np
from numpy.typing import ArrayLike

from . import _mrcops
from ._results import Fit


def fit(x: ArrayLike, y: ArrayLike, sigma: Optional[ArrayLike] = None) -> Fit:
    """Least-squares fit of y = intercept + slope x (the numerics library's
    fit, through fitCentred).

    x, y (and sigma): 1-D sequences of real numbers of one length, at least
    3, finite and within single precision.  With sigma, each point weighs
    1 / sigma^2, the deviations follow from sigma and goodness is the
    chi-square probability; without, the deviations are scaled by the rms
    residual and goodness is 1.  The fit sums in single precision;
    fitCentred centres x and y on their (weighted) means in double first and
    shifts the intercept and its deviation back, as the tool's fit does, so
    points far from 0 (x near 1e5, y near 5e5) keep their precision and the
    results equal `mrcops fit` on the same points.  Returns a Fit of
    single-precision values."""
    return Fit(*_mrcops.fit(x, y, sigma))


def randn(n: int, *, method: str = "polar", seed: Optional[int] = None) -> np.ndarray:
    """n standard normal deviates (randomNormalGet) as a float64 array.

    method: "sum12" (twelve uniform deviates minus 6), "box-muller" or
    "polar" (the last two make pairs and hand out the second on the next
    draw).  The deviates come from the C library's rand(): seed (0 .. 2^32 -
    1) seeds it, and the draws then equal `mrcops randn n --method M --seed
    S`; without a seed the draws go on from the last ones, and the first
    unseeded draws of a process are seeded from the system's entropy.  Calls
    from several threads are serialised."""
    return _mrcops.randn(n, method, seed)
