"""The README's Python example runs as shown: its output is the block after
it, and the tool's lines beside it run on the files it wrote."""
import os

from conftest import run_python

README = open(os.environ["MRCOPS_README"]).read()
SECTION = README[README.index("## From Python"):README.index("### Many files, many processes: dask")]


def blocks(kind):
    """The fenced blocks of the section whose opening fence names kind."""
    found, inside, body, keep = [], False, [], False
    for line in SECTION.splitlines(keepends=True):
        if line.startswith("```"):
            if inside and keep:
                found.append("".join(body))
            elif not inside:
                body, keep = [], line.strip() == "```" + kind
            inside = not inside
        elif inside:
            body.append(line)
    return found


def test_the_python_example_prints_what_the_readme_shows(tmp_path, tool):
    (example,), shown = blocks("python"), blocks("")[0]
    r = run_python(example, cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert r.stdout == shown
    assert r.stderr == ""
    assert sorted(os.listdir(tmp_path)) == ["flipped.mrc", "micrograph.mrc", "particle.mrc"]

    (shell,) = blocks("sh")
    for line in shell.strip().splitlines():
        command, _, comment = line.partition("#")
        args = command.split()
        assert args[0] == "mrcops"
        out = tool(*args[1:]).out
        if comment:
            assert out.split() == ["offset", "200", "40", "sum", "0"], out
