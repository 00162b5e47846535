"""Calibrations whose shift varies along the rows (a field): made, kept,
refused, and applied by apply() against a numpy reference of the same remap."""

import copy
import pickle

import numpy as np
import pytest
from numpy.polynomial import legendre

import rowshift
from conftest import SAMPLE_TYPES, random_frames

HEIGHT, WIDTH = 90, 70
# s(x, y) = sum of c[k][j] P_j(u) P_k(t): a tilt and a sag, both growing
# across the frame, a few pixels at most, fractional almost everywhere.
COEFFICIENTS = np.array([[0.8, 1.1, 0.2], [0.6, -0.9, 0.1], [1.9, 2.3, -0.4]])


@pytest.fixture
def field():
    return rowshift.Calibration.from_field(COEFFICIENTS, height=HEIGHT, width=WIDTH)


def numpy_shift(x, y):
    """The field at columns x and heights y, as the document defines it."""
    u = 2 * np.asarray(x, float) / (WIDTH - 1) - 1
    t = 2 * np.asarray(y, float) / (HEIGHT - 1) - 1
    return legendre.legval2d(u, t, COEFFICIENTS.T)


def row_shifts(r, edges):
    """Pixel row r's shifts at the edges (j - 0.5, j = 0..width) or the
    centres (j) of its output columns."""
    x = np.arange(WIDTH + 1) - 0.5 if edges else np.arange(WIDTH, dtype=float)
    return numpy_shift(x, np.full(x.shape, HEIGHT - 1 - r))


def numpy_remap(frame, kind, fill):
    """Each row remapped in float64: "whole", output column j takes source
    j + floor(c + 0.5) (c the shift at its centre); "linear", output column j
    (covering [j, j + 1)) takes the integral of the row over
    [j + e_j, j + 1 + e_j+1) (e the shifts at its edges), the row a step
    function with the fill beyond it, and a column the row does not reach
    at all the fill."""
    height, width = frame.shape
    out = np.empty((height, width))
    for r in range(height):
        row = frame[r].astype(np.float64)
        if kind == "whole":
            source = np.arange(width) + np.floor(row_shifts(r, False) + 0.5).astype(int)
            inside = (source >= 0) & (source < width)
            out[r] = np.where(inside, row[np.clip(source, 0, width - 1)], fill)
            continue
        # The cumulative integral of the row, with the fill beyond it, at
        # any position: exact for a step function.
        def integral(z):
            i = np.clip(np.floor(z).astype(int), 0, width - 1)
            inside = np.concatenate([[0.0], np.cumsum(row)])
            within = np.clip(z, 0, width)
            value = inside[np.clip(np.floor(within).astype(int), 0, width)] + np.where(
                (z > 0) & (z < width), row[i] * (within - np.floor(within)), 0.0
            )
            return value + fill * (np.minimum(z, 0) + np.maximum(z - width, 0))

        edges = np.arange(width + 1) + row_shifts(r, True)
        covered = np.clip(edges[1:], 0, width) - np.clip(edges[:-1], 0, width)
        # A pixel the row does not reach at all is vacated: it takes the fill.
        out[r] = np.where(covered > 0, integral(edges[1:]) - integral(edges[:-1]), fill)
    return out


@pytest.mark.parametrize("dtype", list(SAMPLE_TYPES))
@pytest.mark.parametrize("kind", ["whole", "linear"])
def test_apply_is_the_remap_of_every_row(dtype, kind, field):
    frame = random_frames(dtype, (HEIGHT, WIDTH))
    out = rowshift.apply(frame, field, shift=kind, fill=3)
    assert out.dtype == frame.dtype and out.shape == frame.shape
    expected = numpy_remap(frame, kind, 3.0)
    if kind == "whole":
        np.testing.assert_array_equal(out, expected.astype(frame.dtype))
    elif dtype == "float32":
        np.testing.assert_allclose(out, expected, rtol=1e-5, atol=1e-1)
    else:
        # Rounded to nearest, clamped; a tie may go either way in single
        # precision.
        low, high = SAMPLE_TYPES[dtype]
        expected = np.clip(np.floor(expected + 0.5), low, high)
        np.testing.assert_allclose(out.astype(np.float64), expected, rtol=0, atol=1)
    assert (out != frame).any()


def test_shift_at_is_the_field_and_straightened_column_its_inverse(field):
    x = np.linspace(-5, WIDTH + 5, 13)
    y = np.linspace(0, HEIGHT - 1, 13)
    np.testing.assert_allclose(field.shift_at(x, y), numpy_shift(x, y), rtol=1e-12, atol=1e-12)
    u = field.straightened_column(x[:, None], y[None, :])
    assert u.shape == (13, 13)
    np.testing.assert_allclose(u + field.shift_at(u, y[None, :]), np.broadcast_to(x[:, None], u.shape),
                               atol=1e-9)
    assert field.varies_along_rows and field.origin == "lines"
    assert field.field["order_x"] == 2 and field.field["order_y"] == 2
    np.testing.assert_array_equal(field.field["coefficients"], COEFFICIENTS)
    assert field.order is None and field.zero_rule == "none"


def test_held_field_keeps_its_edges():
    held = rowshift.Calibration.from_field(
        COEFFICIENTS, height=HEIGHT, width=WIDTH, measured_rows=(10, 70),
        measured_columns=(12.5, 55.0), extrapolation="hold")
    assert held.measured_columns == (12.5, 55.0)
    assert held.shift_at(0, 0) == held.shift_at(12.5, 10)
    assert held.shift_at(WIDTH - 1, HEIGHT - 1) == held.shift_at(55.0, 70)


def test_a_field_travels_bit_for_bit(field, tmp_path):
    for copied in (pickle.loads(pickle.dumps(field)), copy.deepcopy(field),
                   rowshift.Calibration.from_json(field.to_json())):
        assert copied.to_json() == field.to_json()
        np.testing.assert_array_equal(copied.field["coefficients"], COEFFICIENTS)
    field.save(tmp_path / "field.json")
    loaded = rowshift.Calibration.load(tmp_path / "field.json")
    assert '"version": 3' in loaded.to_json() and '"x,y"' in loaded.to_json()
    frame = random_frames("uint16", (HEIGHT, WIDTH))
    np.testing.assert_array_equal(rowshift.apply(frame, loaded, shift="linear"),
                                  rowshift.apply(frame, field, shift="linear"))


def test_what_cannot_be_applied_whole_is_refused(field):
    with pytest.raises(ValueError, match="would fold row"):
        rowshift.Calibration.from_field([[0.0, -80.0]], height=HEIGHT, width=WIDTH)
    with pytest.raises(ValueError, match="varies along the rows"):
        field.shifts()
    with pytest.raises(ValueError, match=f"{WIDTH} columns wide"):
        rowshift.apply(random_frames("uint16", (HEIGHT, WIDTH + 1)), field)
