"""Fixtures shared by the tests of the rowshift module.

CTest runs these with PYTHONPATH at the module just built and ROWSHIFT_CLI
at the rowshift-cli of the same build.
"""

import os
import pathlib
import shutil
import subprocess

import numpy as np
import pytest

import rowshift

REPOSITORY = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = REPOSITORY / "examples"

# Frames recorded on real instruments, beside the checkout (not in the
# repository); tests that need them skip when they are absent.
REALDATA = pathlib.Path(
    os.environ.get("ROWSHIFT_REALDATA", REPOSITORY.parent / "shared" / "realdata")
)


@pytest.fixture
def realdata():
    """The real-data folder; skips the test when it is not there."""
    if not REALDATA.is_dir():
        pytest.skip(f"real data not found: {REALDATA}")
    return REALDATA

# The sample types of frames, and a range of values to fill test frames with.
SAMPLE_TYPES = {
    "uint8": (0, 255),
    "uint16": (0, 65535),
    "int32": (-(2**31), 2**31 - 1),
    "uint32": (0, 2**32 - 1),
    "float32": (-1e6, 1e6),
}


def read_points(path):
    """The ten (x, y) control points of a points file, as a 10 x 2 array."""
    rows = []
    for line in pathlib.Path(path).read_text().splitlines():
        line = line.strip()
        if line and not line.startswith("#"):
            rows.append([float(v) for v in line.split(",")])
    return np.array(rows)


# A band bowed by about 47 px between its points (the parabola example's):
# shifts from 0 to 63 over 512 rows, with fractions of every size.
PARABOLA_POINTS = read_points(EXAMPLES / "parabola-24bit.points")


def curved_points(height):
    """The parabola example's points scaled onto a frame of `height` rows."""
    points = PARABOLA_POINTS.copy()
    points[:, 1] *= (height - 1) / 511
    return points


@pytest.fixture(scope="session")
def calibration():
    return rowshift.fit_points(PARABOLA_POINTS, order=4, height=512)


def random_frames(dtype, shape, seed=1):
    """Frames of `shape` with values over the whole range of `dtype`."""
    low, high = SAMPLE_TYPES[dtype]
    generator = np.random.default_rng(seed)
    if dtype == "float32":
        return generator.uniform(low, high, shape).astype(np.float32)
    return generator.integers(low, high, shape, endpoint=True, dtype=dtype)


@pytest.fixture(scope="session")
def cli():
    """rowshift-cli of this build, or a skip when the tests run without it."""
    path = os.environ.get("ROWSHIFT_CLI") or shutil.which("rowshift-cli")
    if not path or not os.access(path, os.X_OK):
        pytest.skip("rowshift-cli is not built")

    def run(*arguments, check=True):
        result = subprocess.run(
            [path, *map(str, arguments)],
            capture_output=True,
            text=True,
            env={**os.environ, "QT_QPA_PLATFORM": "offscreen"},
        )
        if check and result.returncode != 0:
            raise AssertionError(f"rowshift-cli {' '.join(map(str, arguments))}: {result.stderr}")
        return result

    return run


def curved_line(height=256, width=160, sigma=1.5, peak=1000.0, background=10.0, drift=0.0):
    """A noise-free frame with a bright Gaussian line bowed as a parabola,
    and the line's true column at every height y (index = y, y = 0 at the
    bottom row)."""
    y = np.arange(height)
    centre = 70 + 20 * ((y - height / 2) / (height / 2)) ** 2 + drift
    x = np.arange(width)
    rows = peak * np.exp(-0.5 * ((x[None, :] - centre[:, None]) / sigma) ** 2) + background
    return rows[::-1].astype(np.float32), centre  # pixel rows run from the top
