"""FITS files written by astropy, read and written by rowshift-cli: the frames
astropy reads (BZERO and BSCALE applied), corrected as the module corrects
them, stored again as astropy stored them. The module itself takes arrays,
not files: astropy or any reader hands it the frames."""

import numpy as np
import pytest

astropy_fits = pytest.importorskip("astropy.io.fits")

import rowshift
from conftest import curved_line, curved_points

HEIGHT, WIDTH = 120, 50

# The stored array's type (astropy picks BITPIX, BZERO and BSCALE from it),
# and the frame type rowshift reads it as.
TYPES = {
    "uint8": "uint8",
    "int16": "int32",
    "uint16": "uint16",
    "int32": "int32",
    "uint32": "uint32",
    "float32": "float32",
}


def frames_of(dtype, count):
    generator = np.random.default_rng(7)
    info = np.iinfo(dtype) if np.dtype(dtype).kind in "iu" else None
    if info is None:
        return generator.uniform(-1e3, 1e3, (count, HEIGHT, WIDTH)).astype(dtype)
    return generator.integers(info.min, info.max, (count, HEIGHT, WIDTH), endpoint=True,
                              dtype=dtype)


@pytest.mark.parametrize("gzip", [False, True], ids=["plain", "gzip"])
@pytest.mark.parametrize("count", [1, 3], ids=["frame", "cube"])
@pytest.mark.parametrize("dtype", list(TYPES))
def test_apply_round_trips_astropy_files(dtype, count, gzip, cli, tmp_path):
    stack = frames_of(dtype, count)
    name = "in.fits.gz" if gzip else "in.fits"
    header = astropy_fits.Header()
    header["OBSERVER"] = "pytest"
    astropy_fits.PrimaryHDU(stack if count > 1 else stack[0], header).writeto(tmp_path / name)
    calibration = rowshift.fit_points(curved_points(HEIGHT), order=4, height=HEIGHT, width=WIDTH)
    calibration.save(tmp_path / "c.json")

    cli("apply", "--calibration", tmp_path / "c.json", "-o", tmp_path / "out", tmp_path / name)

    with astropy_fits.open(tmp_path / "out" / "in.fits") as written, \
            astropy_fits.open(tmp_path / name) as original:
        for keyword in ("BITPIX", "BZERO", "BSCALE", "OBSERVER"):
            assert written[0].header.get(keyword) == original[0].header.get(keyword)
        data = written[0].data.reshape(stack.shape)
    expected = rowshift.apply(stack.astype(TYPES[dtype]), calibration)
    np.testing.assert_array_equal(data.astype(TYPES[dtype]), expected)


def test_scaled_integers_are_the_frames_astropy_reads(cli, tmp_path):
    """int16 with BSCALE and BZERO: float32 frames, bit for bit as astropy
    reads them, found and corrected as such."""
    frame, _ = curved_line()
    hdu = astropy_fits.PrimaryHDU(frame)
    hdu.scale("int16", bscale=0.05, bzero=500.0)
    hdu.writeto(tmp_path / "scaled.fits")
    as_astropy = astropy_fits.getdata(tmp_path / "scaled.fits")
    assert as_astropy.dtype == np.float32
    cli("find", tmp_path / "scaled.fits", "-o", tmp_path / "from_fits.json")
    astropy_fits.PrimaryHDU(as_astropy).writeto(tmp_path / "float.fits")
    cli("find", tmp_path / "float.fits", "-o", tmp_path / "from_float.json")
    from_fits = rowshift.Calibration.load(tmp_path / "from_fits.json")
    from_float = rowshift.Calibration.load(tmp_path / "from_float.json")
    np.testing.assert_array_equal(from_fits.shifts(), from_float.shifts())
