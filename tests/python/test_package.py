"""The package as scientific Python expects it: real signatures, docstrings
and type hints; results, errors and the functions themselves pickle, also
into processes of their own; the routines' lines go to the logger "mrcops"
at DEBUG and nowhere else unless asked."""
import concurrent.futures
import inspect
import logging
import multiprocessing
import os
import pickle
import typing
import warnings

import numpy as np
import pytest

import mrcops
from conftest import run_python

FUNCTIONS = ["area_map", "ctf_compensate", "find", "fit", "paste", "randn", "read", "read_defocus", "read_header",
             "resample", "write"]
CLASSES = ["AreaMap", "ConversionWarning", "DefocusTable", "Error", "Fit", "Image", "ImageHeader", "Match",
           "Resampled"]


def test_the_package_is_the_python_layer_over_its_compiled_module():
    assert sorted(mrcops.__all__) == sorted(FUNCTIONS + CLASSES)
    assert os.path.basename(os.path.dirname(mrcops.__file__)) == "mrcops"
    assert os.path.dirname(mrcops._mrcops.__file__) == os.path.dirname(mrcops.__file__)
    assert os.path.isfile(os.path.join(os.path.dirname(mrcops.__file__), "py.typed"))
    assert mrcops.__version__ == mrcops._mrcops.__version__


@pytest.mark.parametrize("name", FUNCTIONS)
def test_every_function_has_a_signature_a_docstring_and_type_hints(name):
    function = getattr(mrcops, name)
    signature = inspect.signature(function)
    assert all(p.kind is not p.VAR_POSITIONAL and p.kind is not p.VAR_KEYWORD for p in signature.parameters.values())
    hints = typing.get_type_hints(function)
    assert set(hints) == set(signature.parameters) | {"return"}
    assert len(inspect.getdoc(function).splitlines()) > 5
    assert function.__module__ == "mrcops"


def test_the_signatures_are_the_documented_ones():
    shown = {name: str(inspect.signature(getattr(mrcops, name))).replace("'", "") for name in FUNCTIONS}
    assert shown["resample"].startswith("(data: ArrayLike, voxel_size: Sizes, new_voxel_size: Sizes, *, "
                                        "method: str = auto, stack: Optional[bool] = None, threads: int = 1)")
    assert shown["read"] == "(path: PathLike, *, mmap: bool = False, sections: Optional[slice] = None) -> Image"
    assert "correction: Union[str, int] = flip" in shown["ctf_compensate"]
    assert "mode" not in inspect.signature(mrcops.ctf_compensate).parameters
    assert list(inspect.signature(mrcops.write).parameters) == [
        "path", "data", "voxel_size", "origin", "nstart", "labels", "stack", "mode", "extended_header", "exttyp"]


@pytest.mark.parametrize("name", CLASSES)
def test_every_class_has_a_docstring_and_resolvable_hints(name):
    cls = getattr(mrcops, name)
    assert cls.__module__ == "mrcops" and inspect.getdoc(cls)
    typing.get_type_hints(cls)


def results(tmp_path):
    """One of each result type, from real calls."""
    rng = np.random.default_rng(1)
    image = rng.normal(size=(20, 23)).astype(np.float32)
    mrcops.write(tmp_path / "a.mrc", image, voxel_size=1.5, labels=["pickled"])
    (tmp_path / "diagnostic.txt").write_text(
        "# Pixel size: 1.0 Angstroms ; acceleration voltage: 300.0 keV ; spherical aberration: 2.70 mm ; "
        "amplitude contrast: 0.07\n1 15000 14000 20 0 0.1 4\n")
    return {
        "Image": mrcops.read(tmp_path / "a.mrc"),
        "ImageHeader": mrcops.read_header(tmp_path / "a.mrc"),
        "Resampled": mrcops.resample(image, 1.0, 2.0),
        "AreaMap": mrcops.area_map(image, threshold=0.5),
        "Match": mrcops.find(image, image[2:7, 3:9]),
        "peaks": mrcops.find(image, image[2:7, 3:9], peaks=2),
        "Fit": mrcops.fit([1, 2, 3, 4], [2.0, 4.1, 5.9, 8.2]),
        "DefocusTable": mrcops.read_defocus(tmp_path / "diagnostic.txt"),
        "ctf": mrcops.ctf_compensate(image, 1.0, defocus=15000, kv=300, cs=2.7),
    }


def same(a, b):
    """Equal, field by field, arrays by their values and dtypes."""
    if isinstance(a, np.ndarray):
        return type(a) is type(b) and a.dtype == b.dtype and a.shape == b.shape and \
            np.array_equal(a, b, equal_nan=a.dtype.kind in "fc")
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, (list, tuple)):
        return type(a) is type(b) and len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if hasattr(a, "__dataclass_fields__"):
        return type(a) is type(b) and all(same(getattr(a, f), getattr(b, f)) for f in a.__dataclass_fields__)
    return a == b


def test_every_result_pickles_and_comes_back_equal(tmp_path):
    for name, result in results(tmp_path).items():
        back = pickle.loads(pickle.dumps(result))
        assert same(result, back), name
        assert repr(back) == repr(result)
    table = pickle.loads(pickle.dumps(results(tmp_path)["DefocusTable"]))
    assert (table.kv, table.cs, table.amplitude_contrast) == (300.0, 2.7, 0.07)
    assert table.source.endswith("diagnostic.txt") and type(table[0:1]) is mrcops.DefocusTable


def test_errors_and_warnings_pickle_with_what_they_carry(tmp_path):
    with pytest.raises(mrcops.Error) as raised:
        raise mrcops._mrcops.Error("lmrcImageCopy: no storage")
    back = pickle.loads(pickle.dumps(raised.value))
    assert type(back) is mrcops.Error and str(back) == "lmrcImageCopy: no storage"
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        mrcops.write(tmp_path / "w.mrc", np.array([[1.0, 300.0, np.nan]], np.float32), mode=0)
    (warning,) = caught
    back = pickle.loads(pickle.dumps(warning.message))
    assert type(back) is mrcops.ConversionWarning and (back.clipped, back.nan_to_zero) == (1, 1)


@pytest.mark.parametrize("name", FUNCTIONS)
def test_the_functions_pickle_by_reference(name):
    function = getattr(mrcops, name)
    data = pickle.dumps(function)
    assert pickle.loads(data) is function
    assert b"mrcops" in data and len(data) < 100


def bin_file(path):
    """What a worker process does with a file: read it and bin it by two."""
    image = mrcops.read(path)
    return mrcops.resample(image.data, image.voxel_size, 2 * image.voxel_size[0], method="bin")


def test_results_and_functions_travel_to_processes_of_their_own(tmp_path):
    rng = np.random.default_rng(2)
    paths = []
    for i in range(3):
        paths.append(str(tmp_path / f"m{i}.mrc"))
        mrcops.write(paths[-1], rng.normal(size=(16 + i, 18)).astype(np.float32), voxel_size=1.0 + i)
    context = multiprocessing.get_context("spawn")  # nothing inherited: all of it pickled
    with concurrent.futures.ProcessPoolExecutor(2, mp_context=context) as pool:
        images = list(pool.map(mrcops.read, paths))           # the function itself, sent by reference
        binned = list(pool.map(bin_file, paths))
        maps = list(pool.map(mrcops.area_map, [image.data for image in images]))
    for path, image, b, m in zip(paths, images, binned, maps):
        assert same(image, mrcops.read(path))
        assert same(b, bin_file(path))
        assert same(m, mrcops.area_map(image.data))


def test_the_routines_lines_are_debug_records_of_the_logger_mrcops(routine_lines):
    stack = np.zeros((2, 16, 16), np.float32)
    stack[:, 4:8, 4:8] = 1
    mrcops.area_map(stack, stack=True, threads=2)
    mrcops.ctf_compensate(stack[0], 1.0, astigmatism=(15000, 14000, 10), kv=300, cs=2.7)
    assert routine_lines() == [("lmrcImageCalcArea", "lmrcImageCalcArea Start")] * 2 + [
        ("lmrcImageCTFCompensation", "Astigmatism 1")]
    logger = logging.getLogger("mrcops")
    assert any(isinstance(h, logging.NullHandler) for h in logger.handlers)


LOGGING_CODE = """
import logging, sys, numpy as np, mrcops
{setup}
image = np.zeros((12, 12), np.float32)
image[3:6, 3:6] = 1
mrcops.area_map(image)
mrcops.ctf_compensate(image, 1.0, defocus=15000, kv=300, cs=2.7)
print("done")
"""


@pytest.mark.parametrize("setup,stderr", [
    ("", ""),                                                            # nothing unless asked
    ("logging.basicConfig(level=logging.WARNING)", ""),                  # DEBUG is below the program's level
    ("logging.basicConfig(level=logging.DEBUG, format='%(name)s %(levelname)s %(routine)s: %(message)s')",
     "mrcops DEBUG lmrcImageCalcArea: lmrcImageCalcArea Start\nmrcops DEBUG lmrcImageCTFCompensation: Astigmatism 0\n"),
    ("logging.getLogger('mrcops').setLevel(logging.INFO); logging.basicConfig(level=logging.DEBUG)", ""),
])
def test_nothing_reaches_standard_error_unless_logging_shows_it(setup, stderr):
    r = run_python(LOGGING_CODE.format(setup=setup))
    assert r.returncode == 0 and r.stdout == "done\n"
    assert r.stderr == stderr
