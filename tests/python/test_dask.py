"""The README's dask recipes as they stand: a stack of files on a
LocalCluster of two worker processes gives what a serial run gives, and
dask.array.map_blocks over a mapped stack gives the whole stack's answer.
Nothing waits on a time: the cluster's calls end when their work does."""
import os
import subprocess
import sys

import pytest

pytest.importorskip("dask.distributed", reason="Debian python3-distributed is needed")

README = open(os.environ["MRCOPS_README"]).read()
SECTION = README[README.index("### Many files, many processes: dask"):README.index("## Installing")]


def recipes():
    """The section's python blocks, with what the text before each says it prints."""
    found, parts = [], SECTION.split("```python\n")
    for before, block in zip(parts, parts[1:]):
        printed = before[before.rindex("prints") + len("prints"):].split("`")[1]
        found.append((block[:block.index("```")], printed))
    return found


def test_the_readme_has_both_recipes():
    assert [printed for _, printed in recipes()] == ["True (128, 128) (256, 256)", "True"]


@pytest.mark.parametrize("recipe", [0, 1], ids=["LocalCluster of two worker processes", "map_blocks"])
def test_the_recipe_prints_what_the_readme_says(tmp_path, recipe):
    code, printed = recipes()[recipe]
    # A script of its own, run as a user runs one.
    (tmp_path / "recipe.py").write_text(code)
    r = subprocess.run([sys.executable, "recipe.py"], cwd=tmp_path, capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, r.stderr
    assert r.stdout == printed + "\n", r.stdout + r.stderr
