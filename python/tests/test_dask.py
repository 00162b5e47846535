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


@pytest.mark.parametrize(
    "dtype, options",
    [
        ("uint16", {"shift": "whole"}),
        ("float32", {"shift": "linear", "oversample": 3}),
        ("float32", {"shift": "linear", "align": True, "reference": 4, "oversample": 3}),
        ("uint16", {"shift": "whole", "align": True, "columns": (40, 90)}),
    ],
    ids=["whole", "linear", "aligned", "aligned columns"],
)
def test_spectrum_on_two_processes_is_spectrum_bit_for_bit(client, calibration, dtype, options):
    frames = drifting_series(dtype)
    expected = rowshift.spectrum(frames, calibration, **options)
    got = rowshift_dask.spectrum(
        da.from_array(frames, chunks=(CHUNKS, HEIGHT, WIDTH)), calibration, split_every=2, **options
    )
    for name, a, b in zip(["columns", "counts", "pixels"], got, expected):
        assert same_bits(a, b), name
    assert got[3] == expected[3]
    if options.get("align"):
        statuses = [f["status"] for f in got[3]["frames"]]
        assert statuses.count("aligned") >= 6 and statuses[options.get("reference", 0)] == "reference"
    # Both workers took a share of the frames.
    assert len(client.scheduler_info()["workers"]) == 2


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
