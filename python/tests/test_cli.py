"""The module and rowshift-cli on the same frames and calibrations: the same
numbers, bit for bit."""

import csv
import json

import numpy as np
import pytest
import tifffile

import rowshift
from conftest import EXAMPLES, SAMPLE_TYPES, curved_points, random_frames, read_points


@pytest.mark.parametrize("height", [512, 300, 2048])
def test_fit_points_is_fit_calibration(height, cli, tmp_path):
    points_file = EXAMPLES / "parabola-8bit.points"
    cli("fit", "--points", points_file, "--order", 3, "--calibration", tmp_path / "c.json",
        "--height", height, "--width", 700)
    from_cli = rowshift.Calibration.load(tmp_path / "c.json")
    ours = rowshift.fit_points(read_points(points_file), order=3, height=height, width=700)
    np.testing.assert_array_equal(ours.shifts(), from_cli.shifts())
    written, loaded = json.loads(ours.to_json()), json.loads(from_cli.to_json())
    for document in (written, loaded):
        del document["origin"]["created"]
    assert written == loaded


def read_spectrum(path):
    with open(path, newline="") as file:
        rows = list(csv.reader(file))
    assert rows[0][:4] == ["column", "counts", "pixels", "error"]
    return np.array(rows[1:], dtype=np.float64).T


@pytest.mark.parametrize("dtype", list(SAMPLE_TYPES))
@pytest.mark.parametrize(
    "options",
    [{"shift": "whole"}, {"shift": "linear", "oversample": 3}, {"shift": "linear", "align": True}],
    ids=["whole", "linear oversampled", "linear aligned"],
)
def test_spectrum_is_the_clis_from_a_tiff_stack(dtype, options, cli, tmp_path):
    stack = random_frames(dtype, (3, 200, 90))
    if dtype in ("int32", "uint32", "float32"):
        stack = (stack // 1000).astype(dtype) if dtype != "float32" else stack / 1000
    calibration = rowshift.fit_points(curved_points(200), order=4, height=200, width=90)
    calibration.save(tmp_path / "c.json")
    tifffile.imwrite(tmp_path / "stack.tif", stack, photometric="minisblack")
    # Values over the whole range of the type: the top ones are the frames' own
    # defects to the command line, which masks them; the arithmetic is compared.
    arguments = ["--shift", options["shift"], "--oversample", options.get("oversample", 1),
                 "--no-auto-mask"]
    if options.get("align"):
        arguments.append("--align")
    result = cli("spectrum", "--calibration", tmp_path / "c.json", *arguments,
                 "-o", tmp_path / "s.csv", "--json", tmp_path / "stack.tif")
    columns, counts, pixels, report = rowshift.spectrum(stack, calibration, auto_mask=False,
                                                        **options)
    cli_columns, cli_counts, cli_pixels, cli_error = read_spectrum(tmp_path / "s.csv")
    np.testing.assert_array_equal(columns, cli_columns)
    np.testing.assert_array_equal(counts, cli_counts)
    np.testing.assert_array_equal(pixels, cli_pixels)
    np.testing.assert_array_equal(report["error"], cli_error)
    cli_report = json.loads(result.stdout)
    assert [f["drift"] for f in report["frames"]] == [f["drift"] for f in cli_report["frames"]]
    assert report["totals"] == cli_report["totals"] and report["fwhm"] == cli_report["fwhm"]


@pytest.mark.parametrize("dtype", ["uint16", "int32", "float32"])
def test_find_is_the_clis_find(dtype, cli, tmp_path):
    from conftest import curved_line

    frame = np.random.default_rng(4).poisson(curved_line(peak=300)[0]).astype(dtype)
    tifffile.imwrite(tmp_path / "frame.tif", frame, photometric="minisblack")
    result = cli("find", tmp_path / "frame.tif", "--bin", 2, "-o", tmp_path / "c.json", "--json")
    calibration, report = rowshift.find(frame, bin=2)
    from_cli = rowshift.Calibration.load(tmp_path / "c.json")
    np.testing.assert_array_equal(calibration.coefficients, from_cli.coefficients)
    np.testing.assert_array_equal(calibration.shifts(), from_cli.shifts())
    cli_report = json.loads(result.stdout)
    assert set(report) <= set(cli_report)
    assert report == {key: cli_report[key] for key in report}


@pytest.mark.parametrize("dtype", list(SAMPLE_TYPES))
@pytest.mark.parametrize("shift, fill", [("whole", 0), ("linear", 0), ("linear", 7)])
def test_apply_is_the_clis_apply(dtype, shift, fill, cli, tmp_path):
    stack = random_frames(dtype, (2, 200, 90))
    calibration = rowshift.fit_points(curved_points(200), order=4, height=200, width=90)
    calibration.save(tmp_path / "c.json")
    tifffile.imwrite(tmp_path / "frames.tif", stack, photometric="minisblack")
    cli("apply", "--calibration", tmp_path / "c.json", "--shift", shift, "--fill", fill,
        "-o", tmp_path / "out", tmp_path / "frames.tif")
    written = tifffile.imread(tmp_path / "out" / "frames.tif")
    expected = rowshift.apply(stack, calibration, shift=shift, fill=fill)
    assert written.dtype == expected.dtype
    np.testing.assert_array_equal(written, expected)
    # One frame alone is the first page of the stack.
    np.testing.assert_array_equal(rowshift.apply(stack[0], calibration, shift=shift, fill=fill),
                                  written[0])


def test_apply_with_nan_fill_is_the_clis(cli, tmp_path):
    frame = random_frames("float32", (200, 90))
    calibration = rowshift.fit_points(curved_points(200), order=4, height=200, width=90)
    calibration.save(tmp_path / "c.json")
    tifffile.imwrite(tmp_path / "frame.tif", frame, photometric="minisblack")
    cli("apply", "--calibration", tmp_path / "c.json", "--shift", "linear", "--fill", "nan",
        "-o", tmp_path / "out", tmp_path / "frame.tif")
    expected = rowshift.apply(frame, calibration, shift="linear", fill=np.nan)
    assert np.isnan(expected).any()
    np.testing.assert_array_equal(tifffile.imread(tmp_path / "out" / "frame.tif"), expected)
