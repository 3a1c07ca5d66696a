"""mrcops: electron-microscopy image operations of the mrcops library on
numpy arrays (z, y, x, as mrcfile gives them) and MRC2014 files.

Each function is a thin layer over one library routine: read_header, read
and write (the image core's files), paste, resample, area_map,
ctf_compensate and find (the operations and jobs), read_defocus, fit and
randn.  Arrays of a stored dtype are read in place and results own the
library's storage; every result pickles, and so do the functions (by
reference), so that multiprocessing and dask.distributed can send them.
The routines' own lines ("lmrcImageCalcArea Start", "Astigmatism 0") go to
the logging logger "mrcops" at DEBUG, nowhere unless logging is set up to
show them; a request a routine refuses raises mrcops.Error."""
import logging as _logging

from ._mrcops import Error, __version__
from ._results import AreaMap, ConversionWarning, DefocusTable, Fit, Image, ImageHeader, Match, Resampled
from ._files import read, read_defocus, read_header, write
from ._numerics import fit, randn
from ._operations import area_map, ctf_compensate, find, paste, resample

__all__ = ["AreaMap", "ConversionWarning", "DefocusTable", "Error", "Fit", "Image", "ImageHeader", "Match",
           "Resampled", "area_map", "ctf_compensate", "find", "fit", "paste", "randn", "read", "read_defocus",
           "read_header", "resample", "write"]

# What the package gives is mrcops's, wherever it is defined: it pickles and
# shows by that name.
for _name in __all__:
    _object = globals()[_name]
    if getattr(_object, "__module__", "mrcops").startswith("mrcops."):
        _object.__module__ = "mrcops"
del _name, _object

# A library's logger: nothing reaches standard error unless the program asks.
_logging.getLogger("mrcops").addHandler(_logging.NullHandler())
