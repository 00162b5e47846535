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


def _reference_profile(frame, calibration, dark, columns):
    if dark is not None:
        dark = _in_place(dark)
    return _rowshift.alignment_profile(
        _in_place(frame), calibration, dark=dark, columns=columns
    )


def _partial(block, calibration, first, profile, shift, oversample, align, reference, dark,
             columns):
    if dark is not None:
        dark = _in_place(dark)
    return _rowshift.spectrum_partial(
        _in_place(block),
        calibration,
        first=first,
        shift=shift,
        oversample=oversample,
        align=align,
        reference=reference,
        dark=dark,
        columns=columns,
        reference_profile=profile,
    )


def _combine(*partials):
    return functools.reduce(_rowshift.combine, partials)


def _finish(partial):
    return partial.finish()


def spectrum(frames, calibration, shift="whole", oversample=1, align=False, reference=0,
             dark=None, columns=None, split_every=8, compute=True):
    """spectrum(frames, calibration, shift="whole", oversample=1, align=False, reference=0, dark=None, columns=None, split_every=8, compute=True) -> (columns, counts, pixels, report)

    rowshift.spectrum() over a dask array of frames, with the same
    arguments and the same four results, bit for bit, however the frames
    are chunked and wherever the chunks are summed.

    Every chunk of frames becomes a rowshift.SpectrumPartial on a worker
    (rowshift.spectrum_partial); the partials are combined by a tree
    reduction, `split_every` at a time, and the last one is finished. The
    sums are exactly reproducible: each frame's bins are summed on their
    own, and the frames' sums are added up along a binary tree over the
    frame index (frames [i 2^k, (i + 1) 2^k) are always their first half
    plus their second half), which rowshift.spectrum() uses too. Every
    floating-point addition thus has the same two operands whatever the
    chunks and whichever worker does it; integer samples summed this way
    are exact besides.

    With align=True it takes two passes over the reference: first the
    alignment profile of the reference frame (rowshift.alignment_profile),
    computed once; then every chunk measures each of its frames' drift
    against it with rowshift.spectrum()'s own function and adds the frame
    moved back by its drift. Every frame is read once.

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
    # Shipped once to each worker rather than once in every task.
    calibration = dask.delayed(calibration, pure=True)
    if dark is not None:
        dark = dask.delayed(np.asarray(dark), pure=True)
    profile = None
    if align:
        profile = dask.delayed(_reference_profile, pure=True)(
            stack[reference], calibration, dark, columns
        )
    blocks = stack.to_delayed().ravel()
    firsts = np.cumsum((0,) + stack.chunks[0][:-1])
    partials = [
        dask.delayed(_partial, pure=True)(
            block, calibration, int(first), profile, shift, oversample, align, reference, dark,
            columns,
        )
        for block, first, size in zip(blocks, firsts, stack.chunks[0])
        if size > 0
    ]
    while len(partials) > 1:
        partials = [
            dask.delayed(_combine, pure=True)(*partials[i : i + split_every])
            for i in range(0, len(partials), split_every)
        ]
    result = dask.delayed(_finish, pure=True)(partials[0])
    return result.compute() if compute else result
