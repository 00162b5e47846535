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
from dask.core import ishashable
from dask.delayed import Delayed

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


def _read(frames, where):
    """A chunk's frames: `frames` themselves, or with `where` (a slice of
    frames, rows and columns) read from the dataset `frames` into a new
    array, as da.from_array() would read them, but without the zeroed array
    that slicing the dataset fills."""
    if where is None:
        return _in_place(frames)
    block = np.empty(tuple(s.stop - s.start for s in where), dtype=frames.dtype)
    frames.read_direct(block, where)
    return block


def _profiles(frames, where, calibration, first, dark, columns, transpose):
    return _rowshift.alignment_profiles(
        _read(frames, where), calibration, first=first, dark=_dark_of(dark), columns=columns,
        transpose=transpose,
    )


def _drifts(profiles, reference, max_drift, columns, align_columns, gain):
    return _rowshift.measure_drifts(
        np.concatenate(profiles), reference=reference, max_drift=max_drift, columns=columns,
        align_columns=align_columns, gain=gain,
    )


def _hit_look(frames, where, calibration, transpose):
    return _rowshift.hit_look_levels(_read(frames, where)[0], calibration, transpose=transpose)


def _partial(frames, where, calibration, first, drifts, hit_look, options):
    block = _read(frames, where)
    if drifts is not None:
        drifts = drifts[first : first + block.shape[0]]
    return _rowshift.spectrum_partial(
        block,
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


# The functions with which da.from_array() reads its chunks.
_GETTERS = (da.core.getter, da.core.getter_nofancy)


def _dataset_reads(chunks, shapes):
    """For a stack that da.from_array() reads from a dataset that reads into
    an array it is given (h5py's read_direct), of plain numbers: the dataset
    as a delayed and where each chunk (of these shapes) lies in it. None for
    any other stack.

    Slicing an h5py dataset fills a new zeroed array, a page fault for every
    4 kB of it, which costs twice the reading itself; a chunk read into an
    array of our own is read at the speed of the page cache."""
    graph = dict(chunks[0].dask)
    key = None
    reads = []
    for chunk, shape in zip(chunks, shapes):
        task = graph.get(chunk.key)
        for _ in range(8):  # a slice of the stack names its chunks' tasks
            if not (isinstance(task, tuple) and ishashable(task) and task in graph):
                break
            task = graph[task]
        if not (isinstance(task, tuple) and len(task) == 3 and task[0] in _GETTERS):
            return None
        _, source, where = task
        if not isinstance(source, str) or source != (key or source):
            return None
        key = source
        if not (isinstance(where, tuple) and len(where) == len(shape)):
            return None
        for s, size in zip(where, shape):
            if not (isinstance(s, slice) and s.step in (None, 1) and isinstance(s.start, int)
                    and isinstance(s.stop, int) and 0 <= s.start and s.stop - s.start == size):
                return None
        reads.append(where)
    dataset = graph.get(key)
    dtype = getattr(dataset, "dtype", None)
    if not callable(getattr(dataset, "read_direct", None)) or not isinstance(dtype, np.dtype):
        return None
    if dtype.kind not in "uif" or not dtype.isnative:
        return None
    return Delayed(key, {key: dataset}), reads


def spectrum(frames, calibration=None, shift="whole", oversample=1, align=False, reference=0,
             dark=None, columns=None, max_drift=None, cosmics=False, gain=1.0, read_noise=None,
             dispersion=None, zero="auto", transpose=False, align_columns=None, split_every=8,
             compute=True):
    """spectrum(frames, calibration=None, shift="whole", oversample=1, align=False, reference=0, dark=None, columns=None, max_drift=None, cosmics=False, gain=1.0, read_noise=None, dispersion=None, zero="auto", transpose=False, align_columns=None, split_every=8, compute=True) -> (columns, counts, pixels, report)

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

    A stack that da.from_array() makes of an HDF5 dataset (h5py's, of
    plain numbers, read in chunks of whole frames) is read by the tasks
    that sum it, each its own chunk, straight into an array of its own:
    slicing the dataset, as dask would, fills a new zeroed array first, which
    costs more than reading it. Any other stack is made by dask as it is.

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
        dispersion=dispersion, zero=zero, transpose=transpose, align_columns=align_columns,
    )
    chunks = [
        (chunk, int(first))
        for chunk, first, size in zip(
            stack.to_delayed().ravel(),
            np.cumsum((0,) + stack.chunks[0][:-1]),
            stack.chunks[0],
        )
        if size > 0
    ]
    # Every task takes a chunk as (frames, where): the chunk itself and
    # None, or the dataset and where the chunk lies in it.
    reads = _dataset_reads(
        [chunk for chunk, _ in chunks],
        [(size,) + stack.shape[1:] for size in stack.chunks[0] if size > 0],
    )
    if reads:
        dataset, wheres = reads
        sources = [(dataset, where) for where in wheres]
    else:
        sources = [(chunk, None) for chunk, _ in chunks]
    firsts = [first for _, first in chunks]
    # With cosmics the one task aligns its frames itself, on cleaned profiles.
    drifts = None
    if align and not cosmics:
        profiles = [
            dask.delayed(_profiles, pure=True)(
                frames, where, calibration, first, dark, columns, transpose)
            for (frames, where), first in zip(sources, firsts)
        ]
        drifts = dask.delayed(_drifts, pure=True)(
            profiles, reference, max_drift, columns, align_columns, gain)
    # Without cosmics, frames are looked at for hits against the first
    # frame's levels: the chunks after the first are given them. All of
    # them wait for these, so frame 0 is made for them on its own (from a
    # file, one frame read twice) rather than with the rest of the first
    # chunk, which would keep the workers from summing until it was read.
    hit_look = None
    if len(chunks) > 1 and dark is None and not cosmics:
        if reads:
            start = wheres[0][0].start
            first_frame = (dataset, (slice(start, start + 1),) + wheres[0][1:])
        else:
            first_frame = (stack[:1].to_delayed().ravel()[0], None)
        hit_look = dask.delayed(_hit_look, pure=True)(*first_frame, calibration, transpose)
    partials = [
        dask.delayed(_partial, pure=True)(
            frames, where, calibration, first, drifts, hit_look if first > 0 else None, options
        )
        for (frames, where), first in zip(sources, firsts)
    ]
    while len(partials) > 1:
        partials = [
            dask.delayed(_combine, pure=True)(*partials[i : i + split_every])
            for i in range(0, len(partials), split_every)
        ]
    result = dask.delayed(_finish, pure=True)(partials[0])
    return result.compute() if compute else result
