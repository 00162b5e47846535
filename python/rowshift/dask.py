"""rowshift.dask: straighten and sum series of frames with Dask.

apply() and spectrum() take a dask array of frames (frames, rows, columns),
say one over an HDF5 dataset, and give what rowshift.apply() and
rowshift.spectrum() give for the same frames as numpy arrays, bit for bit,
on a single machine's threads or on a `dask.distributed` cluster of many
processes or machines. Each task takes whole frames: the rows and columns
axes are made one chunk each, the frames axis keeps its chunks.
"""

import functools

import dask
import dask.array as da
import numpy as np

from . import _rowshift

__all__ = ["apply", "spectrum"]


def _stack_of(frames):
    """The frames as a 3-D dask array with whole frames in every chunk."""
    frames = da.asarray(frames)
    if frames.ndim == 2:
        frames = frames[None]
    if frames.ndim != 3:
        raise ValueError(
            f"frames: a frame is (rows, columns) and a stack (frames, rows, columns), "
            f"not {frames.ndim}-D"
        )
    return frames.rechunk({1: -1, 2: -1})


def _in_place(block):
    """The block as rowshift reads it: C-contiguous and aligned. Blocks that
    arrive over the network can sit at any byte in their message; only those
    are copied."""
    return np.require(block, requirements=["C", "A"])


def _apply_block(block, calibration, shift, fill):
    return _rowshift.apply(_in_place(block), calibration, shift=shift, fill=fill)


def apply(frames, calibration, shift="whole", fill=0):
    """apply(frames, calibration, shift="whole", fill=0) -> dask.array.Array

    rowshift.apply() over a dask array: a lazy array of the straightened
    frames, of the same shape, chunks along the frames axis and dtype, each
    chunk the result of rowshift.apply() on that chunk's frames, so the bits
    are those of rowshift.apply() on the whole stack. Nothing is read until
    it is computed or stored (dask.array.to_hdf5, .store, .compute).

    Errors are raised where the frames are straightened, on the worker, and
    are those of rowshift.apply(): a calibration for frames of another
    height raises its ValueError when the result is computed.
    """
    stack = _stack_of(frames)
    result = stack.map_blocks(
        _apply_block,
        calibration,
        shift,
        fill,
        dtype=stack.dtype,
        meta=np.empty((0, 0, 0), dtype=stack.dtype),
    )
    return result[0] if da.asarray(frames).ndim == 2 else result


def _dark_of(dark):
    return None if dark is None else _in_place(dark)


def _profiles(block, calibration, first, dark, columns, transpose):
    return _rowshift.alignment_profiles(
        _in_place(block), calibration, first=first, dark=_dark_of(dark), columns=columns,
        transpose=transpose,
    )


def _drifts(profiles, reference, max_drift):
    return _rowshift.measure_drifts(
        np.concatenate(profiles), reference=reference, max_drift=max_drift
    )


def _hit_look(frame, calibration, transpose):
    return _rowshift.hit_look_levels(_in_place(frame), calibration, transpose=transpose)


def _partial(block, calibration, first, drifts, hit_look, options):
    if drifts is not None:
        drifts = drifts[first : first + block.shape[0]]
    return _rowshift.spectrum_partial(
        _in_place(block),
        calibration,
        first=first,
        drifts=drifts,
        hit_look=hit_look,
        dark=_dark_of(options["dark"]),
        **{k: v for k, v in options.items() if k != "dark"},
    )


def _combine(*partials):
    return functools.reduce(_rowshift.combine, partials)


def _finish(partial):
    return partial.finish()


def spectrum(frames, calibration=None, shift="whole", oversample=1, align=False, reference=0,
             dark=None, columns=None, max_drift=None, cosmics=False, gain=1.0, read_noise=None,
             dispersion=None, zero="auto", transpose=False, split_every=8, compute=True):
    """spectrum(frames, calibration=None, shift="whole", oversample=1, align=False, reference=0, dark=None, columns=None, max_drift=None, cosmics=False, gain=1.0, read_noise=None, dispersion=None, zero="auto", transpose=False, split_every=8, compute=True) -> (columns, counts, pixels, report)

    rowshift.spectrum() over a dask array of frames, with the same
    arguments and the same four results (report["error"] and
    report["energy"] too), bit for bit, however the frames are chunked and
    wherever the chunks are summed.

    Every chunk of frames becomes a rowshift.SpectrumPartial on a worker
    (rowshift.spectrum_partial); the partials are combined by a tree
    reduction, `split_every` at a time, and the last one is finished. The
    sums are exactly reproducible: each frame's bins (counts, pixels and the
    variances of the error bars) are summed on their own, and the frames'
    sums are added up along a binary tree over the frame index (frames
    [i 2^k, (i + 1) 2^k) are always their first half plus their second
    half), which rowshift.spectrum() uses too. Every floating-point addition
    thus has the same two operands whatever the chunks and whichever worker
    does it.

    With align=True it takes two passes over the frames, as a frame's drift
    is measured against the sum of the frames aligned before it: first every
    chunk gives its frames' alignment profiles (rowshift.alignment_profiles),
    the drifts are measured from them in frame order in one small task
    (rowshift.measure_drifts, rowshift.spectrum()'s own measurement), then
    every chunk adds its frames moved back by their drifts.

    cosmics=True judges hits against the other frames from three frames on,
    which needs the whole series in one place: it is refused for three or
    more frames (use rowshift.spectrum); one or two frames are summed in a
    single task.

    With compute=False it returns a dask.delayed of the four results
    instead of computing them with the current scheduler.

    Errors are those of rowshift.spectrum(), raised where the frames are
    summed: a calibration for frames of another height raises its
    ValueError on the worker.
    """
    stack = _stack_of(frames)
    count = stack.shape[0]
    if count == 0:
        raise ValueError("frames: the stack holds no frames")
    if not 0 <= reference < count:
        raise ValueError(f"reference must be a frame from 0 to {count - 1}, not {reference}")
    if split_every < 2:
        raise ValueError(f"split_every must be 2 or more, not {split_every}")
    if cosmics and count >= 3:
        raise ValueError(
            "cosmics: judged against the other frames, they need the whole series in one "
            f"process; rowshift.dask.spectrum does not take cosmics=True for {count} frames "
            "(rowshift.spectrum does)"
        )
    if cosmics:
        stack = stack.rechunk({0: -1})
    # Shipped once to each worker rather than once in every task.
    calibration = dask.delayed(calibration, pure=True)
    if dark is not None:
        dark = dask.delayed(np.asarray(dark), pure=True)
    options = dict(
        shift=shift, oversample=oversample, align=align, reference=reference, dark=dark,
        columns=columns, max_drift=max_drift, cosmics=cosmics, gain=gain, read_noise=read_noise,
        dispersion=dispersion, zero=zero, transpose=transpose,
    )
    blocks = [
        (block, int(first))
        for block, first, size in zip(
            stack.to_delayed().ravel(),
            np.cumsum((0,) + stack.chunks[0][:-1]),
            stack.chunks[0],
        )
        if size > 0
    ]
    # With cosmics the one task aligns its frames itself, on cleaned profiles.
    drifts = None
    if align and not cosmics:
        profiles = [
            dask.delayed(_profiles, pure=True)(block, calibration, first, dark, columns, transpose)
            for block, first in blocks
        ]
        drifts = dask.delayed(_drifts, pure=True)(profiles, reference, max_drift)
    # Without cosmics, frames are looked at for hits against the first
    # frame's levels: the chunks after the first are given them.
    hit_look = None
    if len(blocks) > 1 and dark is None and not cosmics:
        hit_look = dask.delayed(_hit_look, pure=True)(stack[0], calibration, transpose)
    partials = [
        dask.delayed(_partial, pure=True)(
            block, calibration, first, drifts, hit_look if first > 0 else None, options
        )
        for block, first in blocks
    ]
    while len(partials) > 1:
        partials = [
            dask.delayed(_combine, pure=True)(*partials[i : i + split_every])
            for i in range(0, len(partials), split_every)
        ]
    result = dask.delayed(_finish, pure=True)(partials[0])
    return result.compute() if compute else result
