"""spectrum(): a series straightened, aligned and summed."""

import pickle

import numpy as np
import pytest

import rowshift
from conftest import curved_line, random_frames


@pytest.fixture(scope="module")
def found():
    frame, _ = curved_line()
    return rowshift.find(frame)[0]


DRIFTS = [0.0, 0.3, -0.45, 0.8, -0.2]


def drifting_series():
    return np.stack([curved_line(drift=d)[0] for d in DRIFTS])


def test_whole_counts_are_the_sum_of_the_straightened_frames(calibration):
    stack = random_frames("uint16", (4, 512, 120))
    # Values over the whole range: the top ones would be masked as wrapped.
    columns, counts, pixels, report = rowshift.spectrum(stack, calibration, shift="whole",
                                                        auto_mask=False)
    np.testing.assert_array_equal(columns, np.arange(120))
    straightened = rowshift.apply(stack, calibration, shift="whole")
    np.testing.assert_array_equal(counts, straightened.sum(axis=(0, 1), dtype=np.float64))
    # Vacated pixels count as no pixels at all.
    kept = rowshift.apply(np.ones_like(stack), calibration, shift="whole")
    np.testing.assert_array_equal(pixels, kept.sum(axis=(0, 1), dtype=np.float64))
    assert [f["status"] for f in report["frames"]] == ["unaligned"] * 4


def test_alignment_measures_the_drifts(found):
    _, _, _, report = rowshift.spectrum(drifting_series(), found, shift="linear", align=True)
    measured = np.array([f["drift"] for f in report["frames"]])
    truth = np.array(DRIFTS) - DRIFTS[0]
    assert np.sqrt(np.mean((measured - truth) ** 2)) < 0.1
    assert report["frames"][0]["status"] == "reference"


def test_alignment_sharpens_the_sum_and_keeps_the_counts(found):
    series = drifting_series()
    _, _, _, unaligned = rowshift.spectrum(series, found, shift="linear")
    _, plain, _, aligned = rowshift.spectrum(series, found, shift="linear", align=True)
    _, fine, _, _ = rowshift.spectrum(series, found, shift="linear", align=True, oversample=4)
    assert aligned["fwhm"] < unaligned["fwhm"]
    assert fine.sum() == pytest.approx(plain.sum(), rel=1e-9)


def test_reference_frame_and_dark(found):
    series = drifting_series()
    _, _, _, report = rowshift.spectrum(series, found, align=True, reference=2)
    assert report["frames"][2]["status"] == "reference"
    dark = np.full(series.shape[1:], 10, np.float32)
    _, with_dark, _, _ = rowshift.spectrum(series, found, dark=dark)
    _, subtracted, _, _ = rowshift.spectrum(series - dark, found)
    np.testing.assert_allclose(with_dark, subtracted, rtol=1e-6, atol=1e-3)


@pytest.mark.parametrize(
    "arguments, message",
    [
        ({"reference": 5}, "reference must be a frame from 0 to 4, not 5"),
        ({"oversample": 0}, "oversampling must be from 1 to 32"),
        ({"dark": np.zeros((10, 160), np.float32)}, "dark frame"),
        ({"shift": "cubic"}, 'shift must be "whole" or "linear"'),
        ({"columns": (0, 500)}, "frames[0]: the columns 0:500 go beyond the frame"),
    ],
    ids=["reference", "oversample", "dark size", "shift", "columns"],
)
def test_bad_options_are_refused(arguments, message, found):
    with pytest.raises(ValueError) as raised:
        rowshift.spectrum(drifting_series(), found, **arguments)
    assert message in str(raised.value)


def test_an_empty_stack_is_refused(found):
    with pytest.raises(ValueError, match="the stack holds no frames"):
        rowshift.spectrum(np.zeros((0, 256, 160), np.float32), found)


@pytest.mark.parametrize(
    "options",
    [
        {"shift": "linear", "oversample": 3, "align": True, "reference": 3},
        {"shift": "whole", "read_noise": 2.0, "gain": 2.0, "dispersion": 0.5},
    ],
    ids=["aligned to frame 3", "error bars and energy"],
)
def test_runs_of_frames_combine_into_the_spectrum(found, options):
    series = drifting_series()
    align = options.get("align", False)
    drifts = None
    if align:
        profiles = rowshift.alignment_profiles(series, found)
        drifts = rowshift.measure_drifts(profiles, reference=options["reference"])
    hit_look = rowshift.hit_look_levels(series[0], found)
    first = rowshift.spectrum_partial(series[:2], found, drifts=drifts and drifts[:2], **options)
    rest = rowshift.spectrum_partial(
        series[2:], found, first=2, drifts=drifts and drifts[2:], hit_look=hit_look, **options)
    rest = pickle.loads(pickle.dumps(rest))
    assert (rest.first, rest.end) == (2, 5)
    combined = rowshift.combine(first, rest).finish()
    expected = rowshift.spectrum(series, found, **options)
    for a, b in zip(combined[:3], expected[:3]):
        assert a.tobytes() == b.tobytes()
    assert combined[3]["error"].tobytes() == expected[3]["error"].tobytes()
    assert {k: v for k, v in combined[3].items() if k not in ("error", "energy")} == {
        k: v for k, v in expected[3].items() if k not in ("error", "energy")}
    with pytest.raises(ValueError, match="frames 0 to 1 cannot follow those of frames 2 to 4"):
        rowshift.combine(rest, first)
    if align:
        with pytest.raises(ValueError, match="frames\\[0\\]: the reference frame 3 was not given"):
            rowshift.spectrum_partial(series[:2], found, **options)


def photon_series(drifts, photons=2500, shape=(300, 200), seed=4):
    """Sparse photon-counting frames of a straight line at column 90 + drift:
    isolated pixels of one to a few counts."""
    generator = np.random.default_rng(seed)
    frames = np.zeros((len(drifts), *shape), np.uint16)
    for f, drift in enumerate(drifts):
        x = np.rint(generator.normal(90 + drift, 2.0, photons)).astype(int)
        y = generator.integers(0, shape[0], photons)
        np.add.at(frames[f], (y, x), 1)
    return frames


def test_without_calibration_large_drifts_align_and_cosmics_spare_photons():
    drifts = [0.0, 35.0, -27.5]
    frames = photon_series(drifts)
    hit = frames.copy()
    hit[1, 50, 20] += 3000
    hit[2, 120:123, 140] += 2500  # a short track down a column
    columns, counts, pixels, report = rowshift.spectrum(
        hit, shift="linear", align=True, cosmics=True)
    measured = [f["drift"] for f in report["frames"]]
    np.testing.assert_allclose(measured, drifts, atol=0.3)
    assert [f["cosmics"] for f in report["frames"]] == [0, 1, 3]
    _, clean, _, _ = rowshift.spectrum(frames, shift="linear", align=True)
    np.testing.assert_allclose(counts, clean, atol=1e-9)
    assert pixels.max() == 900  # three frames of 300 rows, unshifted rows
    _, _, _, limited = rowshift.spectrum(frames, align=True, max_drift=30)
    assert [f["status"] for f in limited["frames"]] == ["reference", "beyond-max-drift", "aligned"]


def test_error_and_energy_columns():
    frames = photon_series([0.0, 1.0])
    columns, counts, _, report = rowshift.spectrum(frames, dispersion=-0.5, zero=90)
    np.testing.assert_allclose(report["error"], np.sqrt(counts))
    np.testing.assert_allclose(report["energy"], (columns - 90) * -0.5)
    assert report["energyAxis"] == {"zero": 90.0, "dispersion": -0.5}
    _, _, _, auto = rowshift.spectrum(frames, dispersion=0.1)
    assert auto["energyAxis"]["zero"] == pytest.approx(90.5, abs=0.2)
    _, _, _, integrating = rowshift.spectrum(frames.astype(np.float32), gain=4.0, read_noise=2.0)
    np.testing.assert_allclose(integrating["error"], np.sqrt(4 * counts + 2 * 300 * 4.0))
    assert "energy" not in integrating


@pytest.mark.parametrize(
    "arguments, message",
    [
        ({"gain": 0.0}, "the gain must be a number above 0"),
        ({"read_noise": -1.0}, "the read noise must be a number from 0"),
        ({"dispersion": 0.0}, "the dispersion must be a number other than 0"),
        ({"dispersion": 1.0, "zero": "peak"}, 'zero must be "auto" or a column'),
        ({"max_drift": -1}, "max_drift must be a number of columns from 0"),
    ],
    ids=["gain", "read noise", "dispersion", "zero", "max drift"],
)
def test_bad_noise_and_energy_options_are_refused(arguments, message):
    with pytest.raises(ValueError, match=message):
        rowshift.spectrum(photon_series([0.0]), **arguments)


def test_alignment_told_by_named_columns_and_a_limit():
    # The third frame holds a strong line the others lack: with only one
    # line shared, either line could be the one the frames share, and the
    # frame is ambiguous, its rival named. The columns of the shared line
    # and a limit tell them apart; the drifts measured apart (as
    # rowshift.dask does) are spectrum()'s.
    drifts = [0.0, 6.0, -4.0]
    frames = photon_series(drifts, photons=4000)
    generator = np.random.default_rng(9)
    x = np.rint(generator.normal(150 + drifts[2], 1.5, 30000)).astype(int)
    np.add.at(frames[2], (generator.integers(0, 300, x.size), x), 1)
    _, _, _, report = rowshift.spectrum(frames, shift="linear", align=True)
    assert [f["status"] for f in report["frames"]] == ["reference", "aligned", "ambiguous"]
    named = [report["frames"][2]["drift"]] + list(report["frames"][2]["rivalDrifts"])
    assert any(abs(d + 4) < 1 for d in named) and any(abs(d - 56) < 2 for d in named)
    told = {"align_columns": (70, 110), "max_drift": 20}
    _, _, _, report = rowshift.spectrum(frames, shift="linear", align=True, **told)
    np.testing.assert_allclose([f["drift"] for f in report["frames"]], drifts, atol=0.3)
    assert [f["status"] for f in report["frames"]] == ["reference", "aligned", "aligned"]
    measured = rowshift.measure_drifts(rowshift.alignment_profiles(frames), **told)
    assert [m[1] for m in measured] == [f["drift"] for f in report["frames"]]
    with pytest.raises(ValueError, match="aligned on"):
        rowshift.spectrum(frames, align=True, columns=(60, 180), align_columns=(50, 100))


@pytest.fixture(scope="module")
def frame_files(tmp_path_factory):
    """A stack of 5 uint16 frames in an HDF5 dataset and as two TIFF stacks."""
    h5py = pytest.importorskip("h5py")
    tifffile = pytest.importorskip("tifffile")
    folder = tmp_path_factory.mktemp("files")
    stack = random_frames("uint16", (5, 512, 64), seed=4) // 16
    with h5py.File(folder / "stack.h5", "w") as f:
        f.create_dataset("data", data=stack, chunks=(1, 512, 64))
    tifffile.imwrite(folder / "a.tif", stack[:2], photometric="minisblack")
    tifffile.imwrite(folder / "b.tif", stack[2:], photometric="minisblack")
    return folder, stack


@pytest.mark.parametrize("inputs", ["hdf5", "tiff"])
def test_frames_in_files_make_the_spectrum_of_the_frames(calibration, frame_files, inputs):
    folder, stack = frame_files
    names = ([f"{folder / 'stack.h5'}:/data"] if inputs == "hdf5"
             else [folder / "a.tif", folder / "b.tif"])
    files = rowshift.FrameFiles(names)
    assert len(files) == 5 and files.counts == ([5] if inputs == "hdf5" else [2, 3])
    assert files.frame_bytes == 512 * 64 * 2
    for options in ({}, {"shift": "linear", "oversample": 3, "align": True, "reference": 2}):
        got = rowshift.spectrum(files, calibration, **options)
        expected = rowshift.spectrum(stack, calibration, **options)
        for a, b in zip(got[:3], expected[:3]):
            assert a.tobytes() == b.tobytes()
        assert got[3]["frames"] == expected[3]["frames"]
    # A run of them travels as names and counts, and keeps its place in the
    # series.
    run = pickle.loads(pickle.dumps(files[1:4]))
    assert (run.first, run.end, len(run), run.inputs) == (1, 4, 3, files.inputs)
    partial = rowshift.spectrum_partial(run, calibration, hit_look=rowshift.hit_look_levels(files))
    assert (partial.first, partial.end) == (1, 4)
    with pytest.raises(ValueError, match="start at frame 1 of their series, not 0"):
        rowshift.spectrum_partial(run, calibration, first=0)
    assert rowshift.alignment_profiles(run, calibration).shape == (3, 64)


def test_frame_files_refuse_what_they_cannot_read(tmp_path, frame_files):
    with pytest.raises(OSError, match="missing.tif"):
        rowshift.FrameFiles(tmp_path / "missing.tif")
    with pytest.raises(ValueError, match="no files"):
        rowshift.FrameFiles([])
    with pytest.raises(TypeError):
        rowshift.FrameFiles([1, 2])
    with pytest.raises(TypeError, match="rowshift.FrameFiles"):
        rowshift.spectrum("not frames")


def test_a_file_h5py_holds_open_is_read_and_a_dark_frame_from_a_file(calibration, frame_files):
    # HDF5 refuses to open a file a second time in one process with other
    # locking than the first open's; h5py's default locks.
    import h5py
    tifffile = pytest.importorskip("tifffile")

    folder, stack = frame_files
    dark = np.full(stack.shape[1:], 2, dtype=np.uint16)
    tifffile.imwrite(folder / "dark.tif", dark, photometric="minisblack")
    with h5py.File(folder / "stack.h5", "r") as held:
        files = rowshift.FrameFiles(f"{folder / 'stack.h5'}:/data")
        got = rowshift.spectrum(files, calibration, dark=folder / "dark.tif")
        assert held["data"].shape == stack.shape
    expected = rowshift.spectrum(stack, calibration, dark=dark)
    assert got[1].tobytes() == expected[1].tobytes()
    with pytest.raises(OSError, match="nothing.tif"):
        rowshift.spectrum(files, calibration, dark=folder / "nothing.tif")
