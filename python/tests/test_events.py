"""Photon events: centroid() on frames, and event arrays through find() and
spectrum(), as rowshift-cli centroid, find --events and spectrum --events."""

import json

import numpy as np
import pytest

import rowshift
from scipy.special import erf


def photon_frames(count=2, photons=60, size=96, seed=3):
    """uint16 frames of single photons (Gaussian clouds, sigma 0.4 px) on a
    bias of 100 with read noise 3, and the photons' true (x, y, frame)."""
    rng = np.random.default_rng(seed)
    frames = np.zeros((count, size, size))
    truth = []
    grid = np.arange(size)
    for f in range(count):
        placed = []
        while len(placed) < photons:
            x, y = rng.uniform(3, size - 4, 2)
            if all(np.hypot(x - px, y - py) > 5 for px, py in placed):
                placed.append((x, y))
        for x, y in placed:
            row = size - 1 - y
            def share(centre):
                scale = 1 / (0.4 * np.sqrt(2))
                return 0.5 * (erf((grid + 0.5 - centre) * scale) - erf((grid - 0.5 - centre) * scale))

            frames[f] += 200 * np.outer(share(row), share(x))
            truth.append((x, y, f))
    frames += 100 + rng.normal(0, 3, frames.shape)
    return np.round(frames).astype(np.uint16), np.array(truth)


def test_centroid_finds_each_photon_to_a_fraction_of_a_pixel():
    frames, truth = photon_frames()
    events, report = rowshift.centroid(frames)
    assert events.shape == (len(truth), 4)
    assert [f["events"] for f in report["frames"]] == [60, 60]
    for x, y, frame in truth:
        distance = np.hypot(events[:, 0] - x, events[:, 1] - y)
        nearest = distance.argmin()
        assert distance[nearest] < 0.3 and events[nearest, 2] == frame


def test_centroid_refuses_a_dark_of_another_size():
    frames, _ = photon_frames(count=1)
    with pytest.raises(ValueError, match="dark frame"):
        rowshift.centroid(frames, dark=np.zeros((4, 4), np.uint16))
    with pytest.raises(ValueError, match="com"):
        rowshift.centroid(frames, estimator="median")


def bowed_events(seed=1, n=3000):
    rng = np.random.default_rng(seed)
    y = rng.uniform(0, 199, n)
    x = 60 + 0.0005 * (y - 100) ** 2 + 0.01 * y + rng.normal(0, 0.4, n)
    background = rng.uniform(0, 127, (n // 2, 2)) * [1, 199 / 127]
    return np.vstack([np.column_stack([x, y]), background])


def test_find_and_spectrum_take_event_arrays_and_match_the_cli(tmp_path, cli):
    events = bowed_events()
    calibration, report = rowshift.find(events=events, width=128, height=200)
    assert report["order"] == 2 and calibration.width == 128
    column, counts, pixels, summary = rowshift.spectrum(
        events=events, calibration=calibration, oversample=4
    )
    assert counts.sum() + summary["outside"] == len(events)
    assert summary["fwhm"] < 1.3
    # The command line gives the same calibration from the same photons.
    np.savetxt(tmp_path / "e.csv", events, delimiter=",", header="x,y", comments="")
    cli("find", "--events", "--width", "128", "--height", "200", "-o", tmp_path / "cal.json",
        tmp_path / "e.csv")
    from_cli = rowshift.Calibration.load(str(tmp_path / "cal.json"))
    np.testing.assert_allclose(from_cli.shifts(), calibration.shifts(), atol=1e-9)


def test_event_spectrum_follows_a_transposed_calibration_or_none():
    # A calibration found on swapped events swaps them again by itself, as
    # frames follow a transposed calibration; without one, lines are straight.
    swapped = bowed_events()[:, ::-1].copy()
    calibration, _ = rowshift.find(events=swapped, width=128, height=200, transpose=True)
    assert calibration.transposed
    told = rowshift.spectrum(events=swapped, calibration=calibration, transpose=True)
    followed = rowshift.spectrum(events=swapped, calibration=calibration)
    assert np.array_equal(told[1], followed[1])
    assert followed[3]["outside"] == told[3]["outside"] < 30
    straight = rowshift.spectrum(events=swapped, transpose=True)
    assert straight[1].sum() == len(swapped)
    assert straight[3]["fwhm"] > 3 > followed[3]["fwhm"]


def test_event_arrays_are_checked():
    with pytest.raises(ValueError, match="event array"):
        rowshift.find(events=np.zeros(5))
    with pytest.raises(ValueError, match="event 1"):
        rowshift.find(events=np.array([[1.0, 2.0], [np.nan, 1.0]]))
    # A frame passed as before still finds a frame's curvature.
    with pytest.raises(ValueError, match="feature"):
        rowshift.find(np.zeros((32, 32), np.float32))


def tilt(shifts, heights):
    """The tilt of shifts over heights from the first to the last, as the
    line fitted to them by least squares gives it (a parabola's bow does not
    change it)."""
    return np.polyfit(heights, shifts, 1)[0] * (heights[-1] - heights[0])


def beamline_calibration(found, cf1, cf2):
    """The found calibration with the beamline's curve in its place: the line
    position cf1 y + cf2 y^2, zeroed at its least value over the rows."""
    document = json.loads(found.to_json())
    height = document["height"]
    y = np.arange(height)
    document.update(
        deviation={"arithmetic": "double", "basis": "monomial", "coefficients": [0, cf1, cf2],
                   "order": 2, "variable": "y"},
        zero={"offset": float(np.min(cf1 * y + cf2 * y * y)), "rule": "minimum"},
        extrapolation="polynomial")
    document.pop("measuredRows", None)
    return rowshift.Calibration.from_json(json.dumps(document))


# The three ADRESS repeats at one incident energy: the list, the share of
# the beamline's tilt the found one may miss it by, and whether the photons
# pin the bow down. 2829 photons do, and put the line's own tilt some 6 %
# above the beamline's; in the two of some 720 photons (about 250 on the
# line) cross-validation may keep only a tilt, and that tilt spreads by about
# 4 % of it over resamplings of their photons: those two are held to 20 %
# (the 6 % and over three times that spread), the first to 10 %.
ADRESS_LISTS = [("Co_0609_d1.h5", 0.1, True), ("Co_0610_d1.h5", 0.2, False),
                ("Co_0611_d1.h5", 0.2, False)]


def beamline_curve(path):
    h5py = pytest.importorskip("h5py")
    with h5py.File(path) as f:
        events = f["entry/analysis/events"][:]
        attributes = f["entry/instrument/NDAttributes"]
        cf1, cf2 = (float(np.ravel(attributes[name][()])[0])
                    for name in ("CurvatureCF1", "CurvatureCF2"))
    return events, cf1, cf2


def bow(curve):
    """How far a curve strays from the straight line through its ends."""
    chord = np.linspace(curve[0], curve[-1], len(curve))
    return np.abs(curve - chord).max()


@pytest.mark.parametrize("name, tilt_tolerance, bowed", ADRESS_LISTS,
                         ids=[name.split("_")[1] for name, _, _ in ADRESS_LISTS])
def test_real_adress_list_follows_the_beamline_and_is_straightened_below_the_pixel(
        realdata, name, tilt_tolerance, bowed):
    # The curve found keeps the beamline's tilt and lies within half the
    # line's width (the FWHM the beamline's curve gives it) of the
    # beamline's over the detector, both taken relative to the middle row,
    # as docs/accuracy.md compares them: a row placed further off lies beside
    # the line's half maximum, not in it. A straight curve (order 1, where
    # cross-validation finds the photons too few for a bow) cannot follow the
    # beamline's bow: it may miss by that bow more.
    path = realdata / "raw" / name
    if not path.exists():
        pytest.skip(f"real data not found: {path}")
    events, cf1, cf2 = beamline_curve(path)
    calibration, report = rowshift.find(events=events, width=800, height=1632, transpose=True)
    y = np.arange(1632)
    ours = calibration.shifts(1632)
    theirs = cf1 * y + cf2 * y * y
    assert abs(tilt(ours, y) - tilt(theirs, y)) <= tilt_tolerance * abs(tilt(theirs, y)), (
        tilt(ours, y), tilt(theirs, y))
    assert report["order"] >= 2 or not bowed
    beamline = rowshift.spectrum(events=events, calibration=beamline_calibration(
        calibration, cf1, cf2), transpose=True)[3]
    allowed = beamline["fwhm"] / 2 + (bow(theirs) if report["order"] < 2 else 0)
    departs = np.abs((ours - ours[816]) - (theirs - theirs[816])).max()
    assert departs <= allowed, (departs, report["order"], beamline["fwhm"])

    whole = rowshift.spectrum(events=events, calibration=calibration, transpose=True)[3]
    quarter = rowshift.spectrum(events=events, calibration=calibration, oversample=4,
                                transpose=True)[3]
    assert quarter["fwhm"] < whole["fwhm"]
    assert quarter["totals"]["counts"] + quarter["outside"] == len(events)


@pytest.mark.parametrize(
    "options, width, dispersion, zero",
    [
        ({}, 128, None, None),
        ({"width": 64, "height": 150}, 64, None, None),
        ({"dispersion": -0.5}, 128, -0.5, None),
        ({"dispersion": 0.25, "zero": 60}, 128, 0.25, 60.0),
    ],
)
def test_event_spectrum_frame_and_energy_axis(options, width, dispersion, zero):
    events = bowed_events()
    calibration, _ = rowshift.find(events=events, width=128, height=200)
    column, counts, pixels, report = rowshift.spectrum(
        events=events, calibration=calibration, oversample=2, **options
    )
    assert len(column) == width * 2 and report["width"] == width
    assert counts.sum() + report["outside"] == len(events)
    assert len(report["error"]) == len(column)
    if dispersion is None:
        assert "energy" not in report and "energyAxis" not in report
        return
    axis = report["energyAxis"]
    if zero is None:  # the main peak's centre
        assert abs(axis["zero"] - report["peakColumn"]) < 0.5
    else:
        assert axis["zero"] == zero
    np.testing.assert_allclose(report["energy"], (column - axis["zero"]) * dispersion)


@pytest.mark.parametrize(
    "options, message",
    [
        ({"dispersion": 0.0}, "dispersion"),
        ({"dispersion": 0.1, "zero": "peak"}, "zero must be"),
        ({"width": 0}, "width and height"),
        ({"align": True, "max_drift": -1}, "max_drift"),
    ],
)
def test_event_spectrum_options_are_checked(options, message):
    events = bowed_events()
    calibration, _ = rowshift.find(events=events, width=128, height=200)
    with pytest.raises(ValueError, match=message):
        rowshift.spectrum(events=events, calibration=calibration, **options)
