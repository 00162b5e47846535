"""Synchrotron files: HDF5 compressed as detectors and h5py compress it, a
master file linking its data files, a virtual dataset, NeXus files named
alone and CBF files written by fabio, each read as the same frames in TIFF
give; and the spectrum written as NeXus, read back with h5py against the
NeXus rules."""

import json

import numpy as np
import pytest
import tifffile

import rowshift

h5py = pytest.importorskip("h5py")
hdf5plugin = pytest.importorskip("hdf5plugin")

FRAMES, HEIGHT, WIDTH = 3, 40, 30


def stack(dtype="uint16", seed=3):
    generator = np.random.default_rng(seed)
    frames = generator.poisson(20, (FRAMES, HEIGHT, WIDTH)).astype(dtype)
    frames[:, :, 12] += 500  # a line, so that the spectrum has a peak
    return frames


def bins_of(cli, *inputs):
    """The spectrum of the inputs, summed as they are, as its JSON bins."""
    document = json.loads(cli("spectrum", "--json", *inputs).stdout)
    return document["bins"], document["totals"]["frames"]


def same_as_tiff(cli, tmp_path, frames, *inputs):
    tifffile.imwrite(tmp_path / "same.tif", frames, photometric="minisblack")
    assert bins_of(cli, *inputs) == bins_of(cli, tmp_path / "same.tif")


COMPRESSIONS = {
    "lzf": {"compression": "lzf"},
    "bitshuffle-lz4": hdf5plugin.Bitshuffle(nelems=0, cname="lz4"),
    "lz4": hdf5plugin.LZ4(),
    "blosc": hdf5plugin.Blosc(),
    "bzip2": hdf5plugin.BZip2(),
}


@pytest.mark.parametrize("compression", list(COMPRESSIONS))
def test_compressed_frames_are_the_tiff_frames(compression, cli, tmp_path):
    frames = stack()
    with h5py.File(tmp_path / "c.h5", "w") as file:
        file.create_dataset("/entry/data/data", data=frames, chunks=(1, HEIGHT, WIDTH),
                            **COMPRESSIONS[compression])
    same_as_tiff(cli, tmp_path, frames, tmp_path / "c.h5")
    same_as_tiff(cli, tmp_path, frames, f"{tmp_path / 'c.h5'}:/entry/data/data")


def test_master_file_is_one_series_over_its_data_files(cli, tmp_path):
    frames = stack()
    for part, rows in ((1, frames[:2]), (2, frames[2:])):
        with h5py.File(tmp_path / f"scan_data_{part:06d}.h5", "w") as file:
            file.create_dataset("/entry/data/data", data=rows, chunks=(1, HEIGHT, WIDTH),
                                **hdf5plugin.Bitshuffle(nelems=0, cname="lz4"))
    with h5py.File(tmp_path / "scan_master.h5", "w") as master:
        master.create_group("entry").attrs["NX_class"] = "NXentry"
        master["entry"].create_group("data").attrs["NX_class"] = "NXdata"
        for part in (1, 2):
            master[f"/entry/data/data_{part:06d}"] = h5py.ExternalLink(
                f"scan_data_{part:06d}.h5", "/entry/data/data")
        master.create_dataset("/entry/instrument/detector/pixel_mask",
                              data=np.zeros((HEIGHT, WIDTH), np.uint32))
    same_as_tiff(cli, tmp_path, frames, tmp_path / "scan_master.h5")


def test_virtual_dataset_reads_as_one(cli, tmp_path):
    frames = stack()
    layout = h5py.VirtualLayout(shape=frames.shape, dtype=frames.dtype)
    for index in range(FRAMES):
        with h5py.File(tmp_path / f"frame{index}.h5", "w") as file:
            file["data"] = frames[index]
        layout[index] = h5py.VirtualSource(f"frame{index}.h5", "data", shape=(HEIGHT, WIDTH))
    with h5py.File(tmp_path / "vds.h5", "w") as file:
        file.create_virtual_dataset("frames", layout)
    same_as_tiff(cli, tmp_path, frames, tmp_path / "vds.h5")


def nexus_with_default(path, frames):
    with h5py.File(path, "w") as file:
        file.attrs["default"] = "entry"
        entry = file.create_group("entry")
        entry.attrs.update({"NX_class": "NXentry", "default": "plot"})
        plot = entry.create_group("plot")
        plot.attrs.update({"NX_class": "NXdata", "signal": "images"})
        plot["images"] = frames
        entry["dark"] = np.zeros((2, HEIGHT, WIDTH), np.uint16)


def test_nexus_default_picks_the_frames(cli, tmp_path):
    frames = stack()
    nexus_with_default(tmp_path / "scan.nxs", frames)
    same_as_tiff(cli, tmp_path, frames, tmp_path / "scan.nxs")


def test_several_candidates_are_listed_with_shapes(cli, tmp_path):
    with h5py.File(tmp_path / "scan.h5", "w") as file:
        file["/a/images"] = stack()
        file["/b/dark"] = np.zeros((HEIGHT, WIDTH), np.uint16)
    result = cli("spectrum", "--json", tmp_path / "scan.h5", check=False)
    assert result.returncode == 1
    message = result.stderr
    assert "scan.h5" in message and "HDF5" in message
    assert f"/a/images ({FRAMES} x {HEIGHT} x {WIDTH})" in message
    assert f"/b/dark ({HEIGHT} x {WIDTH})" in message


def test_cbf_frames_are_the_tiff_frames(cli, tmp_path):
    fabio_cbf = pytest.importorskip("fabio.cbfimage")
    frames = stack("int32")
    frames[0, 3, 4] = -1  # masked pixels of a counting detector
    frames[1, 5, 6] = 1_000_000  # a hot pixel: a long byte-offset step
    names = []
    for index, frame in enumerate(frames):
        name = tmp_path / f"frame_{index:05d}.cbf"
        fabio_cbf.CbfImage(data=frame).write(str(name))
        names.append(name)
    same_as_tiff(cli, tmp_path, frames, *names)
    # apply keeps their 32-bit counts, as TIFF.
    calibration = straight_calibration(tmp_path)
    (tmp_path / "out").mkdir()
    cli("apply", "--calibration", tmp_path / "c.json", "-o", tmp_path / "out", names[1])
    np.testing.assert_array_equal(tifffile.imread(tmp_path / "out" / "frame_00001.tif"),
                                  rowshift.apply(frames[1], calibration))


def check_nexus_rules(path, bins, energy):
    """The file opens where viewers look first and holds what NeXus asks."""
    with h5py.File(path, "r") as file:
        entry = file[file.attrs["default"]]
        assert entry.attrs["NX_class"] == "NXentry"
        data = entry[entry.attrs["default"]]
        assert data.attrs["NX_class"] == "NXdata"
        signal = data[data.attrs["signal"]]
        axes = list(data.attrs["axes"])
        assert axes == (["energy"] if energy else ["column"])
        for name in axes + ["column", "counts_errors", "pixels"]:
            assert data[name].shape == signal.shape
        assert data.attrs["column_indices"] == 0
        np.testing.assert_array_equal(signal[()], bins["counts"])
        np.testing.assert_array_equal(data["counts_errors"][()], bins["error"])
        np.testing.assert_array_equal(data["column"][()], bins["column"])
        np.testing.assert_array_equal(data["pixels"][()], bins["pixels"])
        if energy:
            np.testing.assert_array_equal(data["energy"][()], bins["energy"])
        process = entry["process"]
        assert process.attrs["NX_class"] == "NXprocess"
        assert process["program"][()].decode() == "rowshift"
        assert process["version"][()].decode() == rowshift.__version__
        assert process["date"][()].decode().endswith("Z")
        calibration = (process["calibration"]["data"][()].decode()
                       if "calibration" in process else None)
        return process["options"]["data"][()].decode(), [
            name.decode() for name in process["input"][()]
        ], calibration


@pytest.mark.parametrize("dispersion", [None, -0.01], ids=["columns", "energy"])
def test_spectrum_written_as_nexus(dispersion, cli, tmp_path, calibration):
    frames = stack()
    tifffile.imwrite(tmp_path / "a.tif", frames, photometric="minisblack")
    height_calibration = rowshift.fit_points(
        np.array([[5, 0], [5, HEIGHT - 1]] + [[12 + 0.1 * i, 4 * i] for i in range(8)]),
        order=1, height=HEIGHT, width=WIDTH)
    height_calibration.save(tmp_path / "c.json")
    extra = ["--dispersion", dispersion] if dispersion else []
    cli("spectrum", "--calibration", tmp_path / "c.json", *extra, "-o", tmp_path / "s.nxs",
        "--align", tmp_path / "a.tif")
    document = json.loads(cli("spectrum", "--calibration", tmp_path / "c.json", *extra, "--json",
                              "--align", tmp_path / "a.tif").stdout)
    options, inputs, calibration_text = check_nexus_rules(tmp_path / "s.nxs", document["bins"],
                                                 dispersion is not None)
    assert json.loads(options)["align"] is True
    assert inputs == [str(tmp_path / "a.tif")]
    written = json.loads(calibration_text)
    assert written["format"] == "rowshift-calibration"
    with h5py.File(tmp_path / "s.nxs", "r") as file:
        drifts = file["/entry/frames/drift"][()]
    assert drifts.shape == (FRAMES,)
    np.testing.assert_array_equal(drifts, [f["drift"] for f in document["frames"]])


def test_python_saves_the_same_nexus(cli, tmp_path):
    frames = stack()
    result = rowshift.spectrum(frames, align=True, dispersion=0.02)
    rowshift.save_nexus(tmp_path / "p.nxs", result, inputs=["stack"])
    columns, counts, pixels, report = result
    bins = {"counts": counts, "error": report["error"], "column": columns, "pixels": pixels,
            "energy": report["energy"]}
    options, inputs, _ = check_nexus_rules(tmp_path / "p.nxs", bins, True)
    assert inputs == ["stack"]
    assert json.loads(options)["align"] is True
    with pytest.raises(OSError, match="missing"):
        rowshift.save_nexus(tmp_path / "missing" / "p.nxs", result)


def straight_calibration(tmp_path):
    calibration = rowshift.fit_points(
        np.array([[5, 0], [5, HEIGHT - 1]] + [[12 + 0.3 * i, 5 * i] for i in range(8)]),
        order=2, height=HEIGHT, width=WIDTH)
    calibration.save(tmp_path / "c.json")
    return calibration


# Where the frames are stored: in the NXdata itself, or in the detector's
# group with the NXdata's signal a soft link to them (the link must stay a
# link, and the frames be corrected where they are stored).
STORED_AT = {"in NXdata": "/entry/data/data",
             "signal linked": "/entry/instrument/detector/data"}


@pytest.mark.parametrize("compression, stored",
                         [("bitshuffle-lz4", "in NXdata"), ("lzf", "in NXdata"),
                          ("lzf", "signal linked")])
def test_apply_writes_hdf5_like_its_input(compression, stored, cli, tmp_path):
    frames = stack()
    calibration = straight_calibration(tmp_path)
    path = STORED_AT[stored]
    with h5py.File(tmp_path / "scan.nxs", "w") as file:
        file.attrs["default"] = "entry"
        entry = file.create_group("entry")
        entry.attrs.update({"NX_class": "NXentry", "default": "data"})
        entry.create_group("data").attrs.update({"NX_class": "NXdata", "signal": "data"})
        file.create_dataset(path, data=frames, chunks=(1, HEIGHT, WIDTH),
                            **COMPRESSIONS[compression])
        file[path].attrs["units"] = "counts"
        if path != "/entry/data/data":
            entry["data/data"] = h5py.SoftLink(path)
        entry["sample/name"] = "LSCO"
        entry["data/alias"] = h5py.SoftLink("/entry/data/data")
    (tmp_path / "out").mkdir()
    cli("apply", "--calibration", tmp_path / "c.json", "--shift", "linear", "-o",
        tmp_path / "out", tmp_path / "scan.nxs")
    with h5py.File(tmp_path / "scan.nxs", "r") as original, \
            h5py.File(tmp_path / "out" / "scan.nxs", "r") as written:
        data, before = written[path], original[path]
        if path != "/entry/data/data":
            link = written["/entry/data"].get("data", getlink=True)
            assert isinstance(link, h5py.SoftLink) and link.path == path
        assert data.dtype == before.dtype and data.chunks == before.chunks
        assert data.compression == before.compression
        assert data._filters == before._filters
        assert data.attrs["units"] == "counts"
        np.testing.assert_array_equal(data[()], rowshift.apply(frames, calibration,
                                                               shift="linear"))
        assert written["/entry/sample/name"][()] == b"LSCO"
        assert written["/entry/data/alias"].shape == frames.shape
        assert written.attrs["default"] == "entry"
        process = written["/entry/rowshift_apply"]
        assert process.attrs["NX_class"] == "NXprocess"
        recorded = json.loads(process["calibration/data"][()].decode())
        assert recorded == json.loads(calibration.to_json())
        assert [name.decode() for name in process["input"][()]] == [str(tmp_path / "scan.nxs")]


def test_apply_to_a_master_file_writes_its_series(cli, tmp_path):
    frames = stack()
    calibration = straight_calibration(tmp_path)
    for part, rows in ((1, frames[:2]), (2, frames[2:])):
        with h5py.File(tmp_path / f"scan_data_{part:06d}.h5", "w") as file:
            file.create_dataset("/entry/data/data", data=rows, chunks=(1, HEIGHT, WIDTH),
                                **hdf5plugin.Bitshuffle(nelems=0, cname="lz4"))
    with h5py.File(tmp_path / "scan_master.h5", "w") as master:
        master.create_group("entry/data").attrs["NX_class"] = "NXdata"
        master["entry"].attrs["NX_class"] = "NXentry"
        for part in (1, 2):
            master[f"/entry/data/data_{part:06d}"] = h5py.ExternalLink(
                f"scan_data_{part:06d}.h5", "/entry/data/data")
    (tmp_path / "out").mkdir()
    cli("apply", "--calibration", tmp_path / "c.json", "-o", tmp_path / "out",
        tmp_path / "scan_master.h5")
    expected = rowshift.apply(frames, calibration)
    with h5py.File(tmp_path / "out" / "scan_master.h5", "r") as written:
        first, second = written["/entry/data/data_000001"], written["/entry/data/data_000002"]
        with h5py.File(tmp_path / "scan_data_000001.h5", "r") as part:
            assert first._filters == part["/entry/data/data"]._filters
        np.testing.assert_array_equal(np.concatenate([first[()], second[()]]), expected)


def test_read_frames_takes_a_nexus_file_named_alone(tmp_path):
    frames = stack()
    nexus_with_default(tmp_path / "scan.nxs", frames)
    read = rowshift.read_frames(str(tmp_path / "scan.nxs"))
    assert read.dtype == np.uint16
    np.testing.assert_array_equal(read, frames)
    with pytest.raises(OSError, match="HDF5"):
        rowshift.read_frames(str(tmp_path / "missing.nxs:/entry/data"))


def test_plugins_are_found_when_the_plugin_path_names_another_folder(cli, tmp_path,
                                                                     monkeypatch):
    frames = stack()
    with h5py.File(tmp_path / "c.h5", "w") as file:
        file.create_dataset("data", data=frames, chunks=(1, HEIGHT, WIDTH),
                            **hdf5plugin.Bitshuffle(nelems=0, cname="lz4"))
    (tmp_path / "elsewhere").mkdir()
    monkeypatch.setenv("HDF5_PLUGIN_PATH", str(tmp_path / "elsewhere"))
    same_as_tiff(cli, tmp_path, frames, tmp_path / "c.h5")


@pytest.mark.parametrize("damage", ["truncated", "header only", "size lies"])
def test_damaged_cbf_is_one_message_naming_it(damage, cli, tmp_path):
    fabio_cbf = pytest.importorskip("fabio.cbfimage")
    name = tmp_path / "frame.cbf"
    fabio_cbf.CbfImage(data=stack("int32")[0]).write(str(name))
    content = name.read_bytes()
    if damage == "truncated":
        content = content[: len(content) - 200]
    elif damage == "header only":
        content = content[: content.index(b"--CIF-BINARY-FORMAT-SECTION--")]
    else:
        content = content.replace(b"X-Binary-Size-Second-Dimension: 40",
                                  b"X-Binary-Size-Second-Dimension: 4000000")
    name.write_bytes(content)
    result = cli("spectrum", "--json", name, check=False)
    assert result.returncode == 1
    lines = result.stderr.strip().splitlines()
    assert len(lines) == 1 and str(name) in lines[0] and "CBF" in lines[0], result.stderr
    assert "CBFlib" not in result.stderr
