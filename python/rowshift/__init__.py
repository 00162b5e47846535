# The package around the compiled module: everything the extension defines,
# under the name `rowshift`, and rowshift.dask beside it.
from . import _rowshift
from ._rowshift import *  # noqa: F401,F403
from ._rowshift import __doc__, __version__  # noqa: F401

# Pickles name a class by its module; `rowshift.Calibration` is the name that
# every process can import, whatever the extension's file is called.
for _name in dir(_rowshift):
    if not _name.startswith("_"):
        try:
            getattr(_rowshift, _name).__module__ = __name__
        except (AttributeError, TypeError):
            pass
del _name
