"""Shared pieces of the Python module's tests: the tool's helpers
(tests/tool/tooltest.py: files written by mrcfile, the tool run as a user
runs it), the numpy references of the imagejobs library's peer tests
(tests/imagejobs/jobs_numpy_peer.py) and a fresh directory per test."""
import logging
import os
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tool"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "imagejobs"))

try:
    import numpy  # noqa: F401
    import mrcfile  # noqa: F401
except ImportError:
    print("numpy and mrcfile (Debian python3-numpy, python3-mrcfile) are needed", file=sys.stderr)
    sys.exit(77)

import mrcops  # noqa: E402  the module under test, from PYTHONPATH
import tooltest  # noqa: E402

SANITIZED = os.environ.get("MRCOPS_SANITIZED") == "1"


def pytest_configure(config):
    config.addinivalue_line("markers", "large_file: a file of a gigabyte, made sparse in a fresh directory and "
                                       "skipped where less than 3 GB are free (deselect with -m 'not large_file')")


@pytest.fixture
def tool(tmp_path):
    """Runs the mrcops tool in tmp_path; fails the test on a non-zero exit."""

    def run(*args, ok=True):
        r = tooltest.run([str(a) for a in args], cwd=tmp_path)
        if ok:
            assert r.status == 0, f"mrcops {' '.join(map(str, args))}: {r.err}"
        return r

    return run


@pytest.fixture
def routine_lines(caplog):
    """The library routines' lines logged to "mrcops" (at DEBUG, which the
    fixture lets through) so far in the test: a list of (routine, line)."""
    caplog.set_level(logging.DEBUG, logger="mrcops")
    return lambda: [(r.routine, r.getMessage()) for r in caplog.records if r.name == "mrcops"]


def tool_image(path):
    """A result file of the tool as the module reads it."""
    return mrcops.read(path)


def run_python(code, *args, **kwargs):
    """Runs code in a fresh interpreter that finds the module (the same
    environment as the tests), args its arguments (sys.argv[1:])."""
    return subprocess.run([sys.executable, "-c", code, *map(str, args)], capture_output=True, text=True,
                          timeout=300, **kwargs)
