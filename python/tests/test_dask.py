"""rowshift.dask on a dask.distributed cluster of two worker processes: the
very bits of rowshift.apply() and rowshift.spectrum() in one process."""

import numpy as np
import pytest

import rowshift
from conftest import curved_line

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
    arrays = ("error", "energy")
    assert {k: v for k, v in a.items() if k not in arrays} == {
        k: v for k, v in b.items() if k not in arrays}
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


@pytest.fixture(scope="module")
def series_file(tmp_path_factory):
    """The uint16 series with a hit in every row and a first frame far
    noisier than the rest, in an HDF5 file one chunk a frame, with a
    big-endian copy beside it. Hits are judged against the levels of the
    stack's first frame: from frame 0 none count, from any other they do."""
    h5py = pytest.importorskip("h5py")
    path = tmp_path_factory.mktemp("hdf5") / "series.h5"
    frames = drifting_series("uint16")
    rows = np.arange(HEIGHT)
    frames[:, rows, (rows * 7) % WIDTH] += 400
    noise = np.random.default_rng(1).normal(0, 300, frames.shape[1:])
    frames[0] = np.clip(frames[0] + noise, 0, None).astype(frames.dtype)
    with h5py.File(path, "w") as f:
        f.create_dataset("data", data=frames, chunks=(1,) + frames.shape[1:])
        f.create_dataset("big", data=frames.astype(">u2"))
    return path


WHOLE = (CHUNKS, HEIGHT, WIDTH)


@pytest.mark.parametrize(
    "dataset, frames, chunks, options, read_by_tasks",
    [
        ("data", slice(None), WHOLE, {}, True),
        ("data", slice(None), (2, HEIGHT, WIDTH), {"align": True, "reference": 5}, True),
        ("data", slice(2, None), WHOLE, {"oversample": 2}, True),
        ("data", slice(1, 7), (CHUNKS, 32, WIDTH), {}, False),
        ("big", slice(None), WHOLE, {}, False),
    ],
    ids=["whole", "aligned", "from frame 2", "rows in chunks", "big-endian"],
)
def test_spectrum_of_an_hdf5_dataset_is_spectrum_bit_for_bit(
    client, calibration, series_file, dataset, frames, chunks, options, read_by_tasks
):
    # Chunks that da.from_array() reads from a dataset of plain numbers are
    # read by the tasks that sum them; the rest are left to dask.
    import h5py

    with h5py.File(series_file, "r") as f:
        data = f[dataset]
        lazy = da.from_array(data, chunks=chunks)[frames]
        stack = rowshift_dask._stack_of(lazy)
        shapes = [(size,) + stack.shape[1:] for size in stack.chunks[0]]
        reads = rowshift_dask._dataset_reads(list(stack.to_delayed().ravel()), shapes)
        assert (reads is not None) == read_by_tasks
        if dataset == "big":  # read as they are, and refused as rowshift refuses them
            with pytest.raises(TypeError) as here:
                rowshift.spectrum(data[frames], calibration, **options)
            with pytest.raises(TypeError) as remote:
                rowshift_dask.spectrum(lazy, calibration, **options)
            assert str(remote.value) == str(here.value)
            return
        expected = rowshift.spectrum(data[frames], calibration, **options)
        got = rowshift_dask.spectrum(lazy, calibration, split_every=2, **options)
    for name, a, b in zip(["columns", "counts", "pixels"], got, expected):
        assert same_bits(a, b), name
    same_report(got[3], expected[3])
    suspected = [f["suspectedCosmics"] for f in got[3]["frames"]]
    assert (max(suspected[1:]) == 0) == (frames.start is None)


def test_cosmics_need_the_whole_series(client, calibration):
    frames = drifting_series("float32")
    with pytest.raises(ValueError, match="cosmics: judged against the other frames"):
        rowshift_dask.spectrum(da.from_array(frames, chunks=CHUNKS), calibration, cosmics=True)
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
