"""rowshift.dask on a dask.distributed cluster of two worker processes: the
very bits of rowshift.apply() and rowshift.spectrum() in one process."""

import numpy as np
import pytest

import rowshift
from conftest import curved_line

dask = pytest.importorskip("dask")
da = pytest.importorskip("dask.array")
distributed = pytest.importorskip("distributed")
rowshift_dask = pytest.importorskip("rowshift.dask")

HEIGHT, WIDTH = 64, 96
DRIFTS = [0.0, 0.7, -0.4, 1.3, -1.1, 0.25, 0.9, -0.6]
CHUNKS = 3  # eight frames in runs of 3, 3 and 2


@pytest.fixture(scope="module")
def client(tmp_path_factory):
    with distributed.LocalCluster(
        n_workers=2,
        threads_per_worker=1,
        processes=True,
        dashboard_address=None,
        local_directory=str(tmp_path_factory.mktemp("dask")),
    ) as cluster, distributed.Client(cluster) as client:
        yield client


@pytest.fixture(scope="module")
def calibration():
    return rowshift.find(curved_line(HEIGHT, WIDTH)[0])[0]


def drifting_series(dtype):
    """A noisy bowed line drifting from frame to frame."""
    noise = np.random.default_rng(7)
    frames = np.stack([curved_line(HEIGHT, WIDTH, drift=d)[0] for d in DRIFTS])
    frames = frames + noise.normal(0, 3, frames.shape)
    if dtype == "uint16":
        frames = np.clip(np.rint(frames), 0, None)
    return frames.astype(dtype)


def partial_workers(stream):
    """The workers that computed spectrum partials (rowshift.SpectrumPartial,
    whatever the tasks are called), from the scheduler's task stream."""
    return {task["worker"] for task in stream.data
            if task.get("typename", "").rsplit(".", 1)[-1] == "SpectrumPartial"}


def same_bits(a, b):
    a, b = np.asarray(a), np.asarray(b)
    return a.dtype == b.dtype and a.shape == b.shape and a.tobytes() == b.tobytes()


@pytest.mark.parametrize("dtype", ["uint16", "float32"])
@pytest.mark.parametrize("shift", ["whole", "linear"])
def test_apply_on_two_processes_is_apply_bit_for_bit(client, calibration, dtype, shift):
    frames = drifting_series(dtype)
    lazy = rowshift_dask.apply(da.from_array(frames, chunks=(CHUNKS, 16, WIDTH)), calibration, shift)
    assert lazy.dtype == frames.dtype and lazy.chunks[0] == (3, 3, 2)
    assert same_bits(client.compute(lazy).result(), rowshift.apply(frames, calibration, shift))


def same_report(a, b):
    """Equal reports, the arrays among them bit for bit; what says how
    rowshift.dask computed it aside."""
    arrays = ("error", "energy")
    aside = arrays + ("computed",)
    assert {k: v for k, v in a.items() if k not in aside} == {
        k: v for k, v in b.items() if k not in aside}
    for name in arrays:
        assert (name in a) == (name in b)
        if name in a:
            assert same_bits(a[name], b[name]), name


@pytest.mark.parametrize(
    "dtype, options, layout",
    [
        ("uint16", {"shift": "whole"}, "calibrated"),
        ("float32", {"shift": "linear", "oversample": 3}, "calibrated"),
        ("float32", {"shift": "linear", "align": True, "reference": 4, "oversample": 3}, "calibrated"),
        ("uint16", {"shift": "whole", "align": True, "columns": (40, 90)}, "calibrated"),
        (
            "float32",
            {"shift": "linear", "align": True, "max_drift": 1, "gain": 2.0, "read_noise": 1.5,
             "dispersion": -0.2, "zero": 40.0},
            "calibrated",
        ),
        ("uint16", {"shift": "whole", "align": True, "read_noise": 2.0, "dispersion": 0.1}, "none"),
        ("float32", {"shift": "linear", "align": True, "oversample": 2}, "transposed"),
    ],
    ids=["whole", "linear", "aligned", "aligned columns", "error bars, energy, max drift",
         "no calibration", "transposed"],
)
def test_spectrum_on_two_processes_is_spectrum_bit_for_bit(
    client, calibration, dtype, options, layout
):
    frames = drifting_series(dtype)
    given = calibration
    if layout == "none":
        given = None
    elif layout == "transposed":
        frames = np.ascontiguousarray(frames.transpose(0, 2, 1))
        options = dict(options, transpose=True)
    expected = rowshift.spectrum(frames, given, **options)
    with distributed.get_task_stream(client) as stream:
        got = rowshift_dask.spectrum(
            da.from_array(frames, chunks=(CHUNKS,) + frames.shape[1:]), given, split_every=2,
            **options
        )
    for name, a, b in zip(["columns", "counts", "pixels"], got, expected):
        assert same_bits(a, b), name
    same_report(got[3], expected[3])
    if options.get("align") and "max_drift" not in options:
        statuses = [f["status"] for f in got[3]["frames"]]
        assert statuses.count("aligned") >= 6 and statuses[options.get("reference", 0)] == "reference"
    if "max_drift" in options:
        assert "beyond-max-drift" in [f["status"] for f in got[3]["frames"]]
    # Both workers computed partial spectra.
    assert partial_workers(stream) == set(client.scheduler_info()["workers"])


def hit_series():
    """The uint16 series with a hit in every row and a first frame far
    noisier than the rest. Hits are judged against the levels of the
    series' first frame: from frame 0 none count, from any other they do."""
    frames = drifting_series("uint16")
    rows = np.arange(HEIGHT)
    frames[:, rows, (rows * 7) % WIDTH] += 400
    noise = np.random.default_rng(1).normal(0, 300, frames.shape[1:])
    frames[0] = np.clip(frames[0] + noise, 0, None).astype(frames.dtype)
    return frames


@pytest.fixture(scope="module")
def series_files(tmp_path_factory):
    """hit_series() in every kind of file the workers read, each as the
    frames argument names it: HDF5 datasets stored contiguous, in chunks of
    a frame and gzip-compressed (with a big-endian copy), a series of TIFF
    stacks named by a glob pattern, and two FITS cubes named in a list."""
    h5py = pytest.importorskip("h5py")
    tifffile = pytest.importorskip("tifffile")
    fits = pytest.importorskip("astropy.io.fits")
    folder = tmp_path_factory.mktemp("files")
    frames = hit_series()
    h5 = folder / "series.h5"
    with h5py.File(h5, "w") as f:
        f.create_dataset("contiguous", data=frames)
        f.create_dataset("chunked", data=frames, chunks=(1,) + frames.shape[1:])
        f.create_dataset("gzip", data=frames, chunks=(2, 16, WIDTH), compression="gzip")
        f.create_dataset("big", data=frames.astype(">u2"))
    for i, part in enumerate(np.split(frames, [3, 6])):
        tifffile.imwrite(folder / f"run-{i}.tif", part, photometric="minisblack")
    cubes = []
    for i, part in enumerate(np.split(frames, [5])):
        cubes.append(str(folder / f"cube-{i}.fits"))
        fits.PrimaryHDU(part).writeto(cubes[-1])
    return {
        "HDF5 contiguous": f"{h5}:/contiguous",
        "HDF5 chunked": f"{h5}:/chunked",
        "HDF5 gzip": f"{h5}:/gzip",
        "TIFF stacks": str(folder / "run-*.tif"),
        "FITS cubes": cubes,
        "big-endian": f"{h5}:/big",
    }, frames


def same_spectrum(got, expected):
    for name, a, b in zip(["columns", "counts", "pixels"], got, expected):
        assert same_bits(a, b), name
    same_report(got[3], expected[3])


@pytest.mark.parametrize("files", ["HDF5 contiguous", "HDF5 chunked", "HDF5 gzip", "TIFF stacks",
                                   "FITS cubes"])
@pytest.mark.parametrize(
    "options", [{}, {"align": True, "reference": 5, "shift": "linear", "oversample": 2}],
    ids=["whole", "aligned"])
def test_spectrum_of_files_the_workers_open_is_spectrum_bit_for_bit(
    client, calibration, series_files, files, options
):
    names, frames = series_files
    expected = rowshift.spectrum(frames, calibration, **options)
    with distributed.get_task_stream(client) as stream:
        got = rowshift_dask.spectrum(names[files], calibration, frames_per_task=1, split_every=3,
                                     **options)
    same_spectrum(got, expected)
    assert got[3]["computed"] == {
        "by": "rowshift.dask", "frames": "files opened by the tasks", "tasks": 8,
        "framesPerTask": 1, "splitEvery": 3, "passes": 2 if options else 1}
    assert partial_workers(stream) == set(client.scheduler_info()["workers"])
    # The runs after the first looked for hits with the first frame's levels.
    suspected = [f["suspectedCosmics"] for f in got[3]["frames"]]
    assert max(suspected[1:]) == 0


def test_a_run_of_the_files_and_a_dark_file(client, calibration, series_files, tmp_path):
    # A FrameFiles run is numbered by its place in the series; a dark frame
    # named by its file is read by every task.
    tifffile = pytest.importorskip("tifffile")
    names, frames = series_files
    dark = np.full(frames.shape[1:], 3, dtype=np.uint16)
    tifffile.imwrite(tmp_path / "dark.tif", dark, photometric="minisblack")
    run = rowshift.FrameFiles(names["HDF5 chunked"])[2:]
    expected = rowshift.spectrum(run, calibration, dark=dark, reference=4, align=True)
    got = rowshift_dask.spectrum(run, calibration, dark=tmp_path / "dark.tif", reference=4,
                                 align=True, frames_per_task=2)
    same_spectrum(got, expected)
    assert [f["index"] for f in got[3]["frames"]] == list(range(2, 8))


@pytest.mark.parametrize("how", ["lock", "inline_array", "big-endian"])
def test_a_users_dask_array_of_a_dataset_goes_through_the_same_calls(
    client, calibration, series_files, how
):
    # However the array was made, its chunks are computed as dask computes
    # them and summed by the tasks that hold them.
    import h5py

    names, frames = series_files
    path, dataset = names["big-endian" if how == "big-endian" else "HDF5 chunked"].split(":/")
    with h5py.File(path, "r") as f:
        lazy = da.from_array(f[dataset], chunks=(CHUNKS, HEIGHT, WIDTH),
                             lock=how == "lock", inline_array=how == "inline_array")
        if how == "big-endian":  # read as they are, and refused as rowshift refuses them
            with pytest.raises(TypeError) as here:
                rowshift.spectrum(f[dataset][()], calibration)
            with pytest.raises(TypeError) as remote:
                rowshift_dask.spectrum(lazy, calibration)
            assert str(remote.value) == str(here.value)
            return
        if how == "inline_array":
            # Every task then holds the open dataset, which cannot travel to
            # another process: refused in words that say what can.
            with pytest.raises(TypeError, match=r"name the files instead.*scan.h5:/entry/data"):
                rowshift_dask.spectrum(lazy, calibration)
            with dask.config.set(scheduler="threads"):
                got = rowshift_dask.spectrum(lazy, calibration, split_every=2, align=True)
        else:
            got = rowshift_dask.spectrum(lazy, calibration, split_every=2, align=True)
    same_spectrum(got, rowshift.spectrum(frames, calibration, align=True))
    assert got[3]["computed"]["frames"] == "chunks of a dask array"


def test_files_that_cannot_be_read_are_named(client, calibration, series_files, tmp_path):
    names, frames = series_files
    with pytest.raises(OSError, match="nothing-here.tif"):
        rowshift_dask.spectrum(str(tmp_path / "nothing-here.tif"), calibration)
    # A frame the calibration does not fit is refused on the worker, in the
    # words rowshift.spectrum finds for the same files (whichever task
    # fails first names its own frame).
    short = rowshift.find(curved_line(HEIGHT - 1, WIDTH)[0])[0]
    with pytest.raises(ValueError) as local:
        rowshift.spectrum(rowshift.FrameFiles(names["FITS cubes"]), short)
    with pytest.raises(ValueError) as remote:
        rowshift_dask.spectrum(names["FITS cubes"], short, frames_per_task=2)
    assert str(local.value).startswith(f'"{names["FITS cubes"][0]}" frame 0: the frame is 96 x 64')
    assert str(remote.value).split(": ", 1)[1] == str(local.value).split(": ", 1)[1]
    assert "cube-" in str(remote.value)


def test_cosmics_need_the_whole_series(client, calibration, series_files):
    frames = drifting_series("float32")
    with pytest.raises(ValueError, match="cosmics: judged against the other frames"):
        rowshift_dask.spectrum(da.from_array(frames, chunks=CHUNKS), calibration, cosmics=True)
    # Files are summed by a single task then.
    names, stack = series_files
    got = rowshift_dask.spectrum(names["TIFF stacks"], calibration, cosmics=True,
                                 frames_per_task=2)
    same_spectrum(got, rowshift.spectrum(stack, calibration, cosmics=True))
    assert got[3]["computed"]["tasks"] == 1
    # One or two frames are judged each on its own, in a single task.
    pair = frames[:2]
    expected = rowshift.spectrum(pair, calibration, cosmics=True, align=True)
    got = rowshift_dask.spectrum(
        da.from_array(pair, chunks=1), calibration, cosmics=True, align=True)
    for a, b in zip(got[:3], expected[:3]):
        assert same_bits(a, b)
    same_report(got[3], expected[3])


@pytest.mark.parametrize("function", ["apply", "spectrum"])
def test_a_calibration_of_another_height_is_refused_on_the_worker_as_locally(
    client, calibration, function
):
    frames = np.ascontiguousarray(drifting_series("uint16")[:, :-1])  # one row short
    with pytest.raises(ValueError) as local:
        getattr(rowshift, function)(frames, calibration)
    lazy = da.from_array(frames, chunks=(CHUNKS, HEIGHT - 1, WIDTH))
    with pytest.raises(ValueError) as remote:
        if function == "apply":
            client.compute(rowshift_dask.apply(lazy, calibration)).result()
        else:
            rowshift_dask.spectrum(lazy, calibration, align=True)
    assert type(remote.value) is type(local.value)
    assert str(remote.value) == str(local.value)
    assert "63 rows high" in str(local.value)


def test_every_run_counts_the_series_defects_for_nothing(client, calibration, tmp_path):
    """A pixel wrapped around in every frame and a column the user's mask
    names: found once on the first frames and given to every run, so the
    runs on the workers count them for nothing as rowshift.spectrum does."""
    tifffile = pytest.importorskip("tifffile")
    frames = drifting_series("uint16")
    frames[:, 10, 40] = 65535
    mask = np.zeros((HEIGHT, WIDTH), dtype=bool)
    mask[:, 70] = True
    for i, part in enumerate(np.split(frames, [3, 6])):
        tifffile.imwrite(tmp_path / f"run-{i}.tif", part, photometric="minisblack")
    expected = rowshift.spectrum(frames, calibration, mask=mask)
    got = rowshift_dask.spectrum(str(tmp_path / "run-*.tif"), calibration, mask=mask,
                                 frames_per_task=2)
    same_spectrum(got, expected)
    masked = expected[3]["masked"]
    assert masked["given"] == len(frames) * HEIGHT and masked["topOfType"] == len(frames)
    # The mask travels to the workers whole, as its masked pixels alone; the
    # one-byte-a-pixel form of earlier releases is still read.
    import pickle

    found = rowshift.detector_mask(frames[:3], mask)
    travelled = pickle.loads(pickle.dumps(found))
    assert travelled.masked == found.masked
    same_spectrum(rowshift.spectrum(frames, calibration, mask=travelled), expected)
    assert len(pickle.dumps(found)) < 20 * (HEIGHT + 1) + 1000
    reasons = np.zeros((HEIGHT, WIDTH), dtype=np.uint8)
    reasons[:, 70] = 1  # given
    earlier = rowshift.DetectorMask.__new__(rowshift.DetectorMask)
    earlier.__setstate__((WIDTH, HEIGHT, reasons.tobytes(), False, 65280.0))
    assert earlier.masked == found.masked
    same_spectrum(rowshift.spectrum(frames, calibration, mask=earlier), expected)
