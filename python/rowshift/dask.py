"""rowshift.dask: straighten and sum series of frames with Dask.

spectrum() sums a series into the spectrum rowshift.spectrum() and
rowshift-cli spectrum give for the same frames, bit for bit, on a single
machine's threads or on a `dask.distributed` cluster of many processes or
machines. The frames are best named by their files ("scan.h5:/entry/data",
TIFF and FITS files, lists and glob patterns of them, or a
rowshift.FrameFiles): every task then opens its files itself and sums a
run of whole frames with the same core as rowshift-cli spectrum (a band of
rows at a time, each band summed while it is still in the processor's
cache), and only file names, frame counts and the partial sums travel. A
dask array of frames is taken too: each of its chunks (whole frames) is
summed by the task that holds it.

apply() maps rowshift.apply() over the chunks of a dask array of frames.

The Dask calls this module relies on, all of them public API:

- dask.delayed(function, pure=True)(...) and dask.delayed(value, pure=True):
  every task, and values shipped once rather than once per task;
- Delayed.compute() and dask.compute(*delayed): the result, and for files
  with align the frames' profiles before the drifts are measured, with
  whatever scheduler is in use (a distributed Client once one is made,
  else dask's default);
- dask.array.asarray, Array.rechunk, Array.to_delayed(), slicing
  (Array[:1], Array[0]) and Array.shape, .ndim, .dtype, .chunks: a dask
  array handed in, one task per chunk;
- Array.map_blocks(function, ..., dtype=..., meta=...): apply();
- distributed.get_client() and Client.nthreads(), when distributed is
  installed and a client made: how many threads to make tasks for.

Nothing else of dask is used: no task tuples, no graph keys, no function of
dask.core, and no open file goes into a graph.
"""

import glob
import math
import os

import dask
import dask.array as da
import numpy as np

from . import _rowshift

__all__ = ["apply", "spectrum"]

# How spectrum() splits files into tasks when not told: a few tasks for
# every thread of the cluster, so that the threads end together, but at
# least MIN_TASK_BYTES of frames a task, so that what a task costs beyond
# its frames (starting it, opening its files, sending its sums back) stays
# small, and at most MAX_TASK_BYTES.
TASKS_PER_THREAD = 4
MIN_TASK_BYTES = 64 << 20
MAX_TASK_BYTES = 1 << 30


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


# What a task is given as its frames: rowshift.FrameFiles (a run of frames
# in files, which it opens itself) or a chunk of a dask array (a numpy
# array by the time the task runs). Either goes to the same functions of
# the compiled module, which read both.


def _frames_of(frames):
    return frames if isinstance(frames, _rowshift.FrameFiles) else _in_place(frames)


def _dark_of(dark):
    """A dark frame's file stays a name, read where the frames are summed."""
    if dark is None or isinstance(dark, (str, os.PathLike)):
        return dark
    return _in_place(dark)


def _profiles(frames, first, calibration, dark, columns, transpose):
    return _rowshift.alignment_profiles(
        _frames_of(frames), calibration, first=first, dark=_dark_of(dark), columns=columns,
        transpose=transpose,
    )


def _drifts(profiles, reference, max_drift, columns, align_columns, gain):
    return _rowshift.measure_drifts(
        np.concatenate(profiles), reference=reference, max_drift=max_drift, columns=columns,
        align_columns=align_columns, gain=gain,
    )


def _hit_look(frames, calibration, transpose):
    if not isinstance(frames, _rowshift.FrameFiles):
        frames = _in_place(frames)[:1]
    return _rowshift.hit_look_levels(frames, calibration, transpose=transpose)


def _detector_mask(frames, mask, auto_mask):
    if not isinstance(frames, _rowshift.FrameFiles):
        frames = _in_place(frames)
    return _rowshift.detector_mask(frames, mask, auto_mask=auto_mask)


def _partial(frames, first, count, series_first, calibration, drifts, hit_look, mask, options):
    if drifts is not None:
        drifts = drifts[first - series_first : first - series_first + count]
    return _rowshift.spectrum_partial(
        _frames_of(frames),
        calibration,
        first=first,
        drifts=drifts,
        hit_look=hit_look,
        mask=mask,
        dark=_dark_of(options["dark"]),
        **{k: v for k, v in options.items() if k != "dark"},
    )


def _combine(*partials):
    result = partials[0]
    for later in partials[1:]:
        result = _rowshift.combine(result, later)
    return result


def _finish(partial, computed):
    columns, counts, pixels, report = partial.finish()
    report["computed"] = computed
    return columns, counts, pixels, report


def _is_file_reference(frames):
    if isinstance(frames, (str, os.PathLike, _rowshift.FrameFiles)):
        return True
    return (
        isinstance(frames, (list, tuple))
        and len(frames) > 0
        and all(isinstance(f, (str, os.PathLike)) for f in frames)
    )


def _expanded(name):
    """A name as given, or the files a glob pattern in it matches, in order.
    "FILE.h5:/dataset" patterns match the file part."""
    name = os.fspath(name)
    if os.path.exists(name) or not glob.has_magic(name):
        return [name]
    file, separator, dataset = name.partition(":/")
    if separator and not glob.has_magic(dataset):
        matches = sorted(glob.glob(file))
        return [f"{m}:/{dataset}" for m in matches] if matches else [name]
    return sorted(glob.glob(name)) or [name]


def _frame_files(frames):
    """The frames as rowshift.FrameFiles: each file opened once here to
    count its frames."""
    if isinstance(frames, _rowshift.FrameFiles):
        return frames
    names = [frames] if isinstance(frames, (str, os.PathLike)) else list(frames)
    return _rowshift.FrameFiles([m for name in names for m in _expanded(name)])


def _runs_of_files(files, frames_per_task):
    """Runs of at most frames_per_task frames: (frames, first, count)."""
    return [
        (files[a : min(a + frames_per_task, len(files))], files.first + a,
         min(frames_per_task, len(files) - a))
        for a in range(0, len(files), frames_per_task)
    ]


def _runs_of_array(stack):
    """One run a chunk of the frames axis: (delayed chunk, first, count)."""
    firsts = np.cumsum((0,) + stack.chunks[0][:-1])
    return [
        (chunk, int(first), int(size))
        for chunk, first, size in zip(stack.to_delayed().ravel(), firsts, stack.chunks[0])
        if size > 0
    ]


def _threads():
    """The threads of the distributed cluster in use (Client.nthreads()),
    else of this machine."""
    try:
        from distributed import get_client

        return max(1, sum(get_client().nthreads().values()))
    except (ImportError, ValueError):
        return os.cpu_count() or 1


def _default_frames_per_task(count, frame_bytes):
    least = max(1, MIN_TASK_BYTES // frame_bytes)
    most = max(least, MAX_TASK_BYTES // frame_bytes)
    return min(most, max(least, math.ceil(count / (TASKS_PER_THREAD * _threads()))))


def spectrum(frames, calibration=None, shift="whole", oversample=1, align=False, reference=None,
             dark=None, columns=None, max_drift=None, cosmics=False, gain=1.0, read_noise=None,
             dispersion=None, zero="auto", transpose=False, align_columns=None, mask=None,
             auto_mask=True, frames_per_task=None, split_every=8, compute=True):
    """spectrum(frames, calibration=None, shift="whole", oversample=1, align=False, reference=None, dark=None, columns=None, max_drift=None, cosmics=False, gain=1.0, read_noise=None, dispersion=None, zero="auto", transpose=False, align_columns=None, mask=None, auto_mask=True, frames_per_task=None, split_every=8, compute=True) -> (columns, counts, pixels, report)

    rowshift.spectrum() over a series summed by Dask tasks, with the same
    options and the same four results (report["error"] and report["energy"]
    too), bit for bit, however the series is split and wherever the runs
    are summed.

    frames is either
      - files: a name ("scan.h5:/entry/data", "run-0001.tif", "cube.fits"),
        a glob pattern ("run-*.tif"; "scan-*.h5:/entry/data" matches the
        files), a list of them, or a rowshift.FrameFiles. Each file is
        opened here once to count its frames; every task opens its own
        files and sums its run of frames_per_task frames as rowshift-cli
        spectrum does (default: four runs for every thread of the cluster,
        each of 64 MB to 1 GB of frames). Frames are numbered by their place in the series
        (reference too). dark may be a file's name here as well: every task
        reads it.
      - a dask array of frames (frames, rows, columns), for instance
        da.from_array() of an h5py dataset: each chunk of the frames axis
        (rows and columns are made one chunk) is summed by the task that
        holds it, as dask computes the chunk.

    Every run becomes a rowshift.SpectrumPartial on a worker
    (rowshift.spectrum_partial); the partials are combined by a tree
    reduction, `split_every` at a time, and the last one is finished. The
    sums are exactly reproducible: each frame's bins (counts, pixels and the
    variances of the error bars) are summed on their own, and the frames'
    sums are added up along a binary tree over the frame index (frames
    [i 2^k, (i + 1) 2^k) are always their first half plus their second
    half), which rowshift.spectrum() uses too. Every floating-point addition
    thus has the same two operands whatever the runs and whichever worker
    does it.

    With align=True it takes two passes over the frames, as a frame's drift
    is measured against the sum of the frames aligned before it: first every
    run gives its frames' alignment profiles (rowshift.alignment_profiles),
    the drifts are measured from them in frame order (rowshift.measure_drifts,
    rowshift.spectrum()'s own measurement; here for files, so that no task
    of the second pass waits for another, in one small task for a dask
    array), then every run adds its frames moved back by their drifts.

    What the series counts for nothing (the given mask, and with auto_mask
    the frames' own defects) is found once, on its first three frames
    (rowshift.detector_mask), and every run is given it.

    cosmics=True judges hits against the other frames from three frames on,
    which needs the whole series in one place: files are then summed by a
    single task, and a dask array of three or more frames is refused (use
    rowshift.spectrum).

    report["computed"] says how the spectrum was made: "by"
    ("rowshift.dask"), "frames" ("files opened by the tasks" or "chunks of
    a dask array"), "tasks" (the runs summed), "framesPerTask" (the most a
    run held), "splitEvery" and "passes" (2 with align).

    With compute=False it returns a dask.delayed of the four results
    instead of computing them with the current scheduler (files are still
    counted, and the first frame's levels read, here first).

    Errors are those of rowshift.spectrum(), raised where the frames are
    summed: a calibration for frames of another height raises its
    ValueError on the worker, a file that cannot be read its OSError.
    """
    if split_every < 2:
        raise ValueError(f"split_every must be 2 or more, not {split_every}")
    if frames_per_task is not None and frames_per_task < 1:
        raise ValueError(f"frames_per_task must be 1 or more, not {frames_per_task}")
    files = None
    if _is_file_reference(frames):
        files = _frame_files(frames)
        count, series_first = len(files), files.first
        if count == 0:
            raise ValueError("frames: the files hold no frames")
        if cosmics and count >= 3:
            frames_per_task = count
        elif frames_per_task is None:
            frames_per_task = _default_frames_per_task(count, max(1, files.frame_bytes))
        runs = _runs_of_files(files, frames_per_task)
        first_frame = files[0]
        survey_frames = files[0 : min(3, count)]
        source = "files opened by the tasks"
    else:
        stack = _stack_of(frames)
        count, series_first = stack.shape[0], 0
        if count == 0:
            raise ValueError("frames: the stack holds no frames")
        if cosmics and count >= 3:
            raise ValueError(
                "cosmics: judged against the other frames, they need the whole series in one "
                f"process; rowshift.dask.spectrum does not take cosmics=True for {count} frames "
                "of a dask array (rowshift.spectrum does, and so does this function for files)"
            )
        if frames_per_task is not None:
            stack = stack.rechunk({0: frames_per_task})
        if cosmics:
            stack = stack.rechunk({0: -1})
        runs = _runs_of_array(stack)
        first_frame = stack[:1].to_delayed().ravel()[0] if len(runs) > 1 else None
        survey_frames = stack[: min(3, count)].rechunk({0: -1}).to_delayed().ravel()[0]
        source = "chunks of a dask array"
    if reference is None:
        reference = series_first
    if not series_first <= reference < series_first + count:
        raise ValueError(
            f"reference must be a frame from {series_first} to {series_first + count - 1}, "
            f"not {reference}"
        )
    # Files are planned so that no task waits for another before it sums:
    # the calibration travels in every task (a few kB), the first frame's
    # levels and the drifts are found here first. A dask array's tasks
    # depend on its chunks anyway: what they share is shipped once to each
    # worker, and found by tasks of its own.
    eager = files is not None
    if not eager:
        calibration = dask.delayed(calibration, pure=True)
    if dark is not None and not isinstance(dark, (str, os.PathLike)):
        dark = dask.delayed(np.asarray(dark), pure=True)
    elif dark is not None:
        dark = os.fspath(dark)
    detector = None
    if mask is not None or auto_mask:
        if not eager and mask is not None and not isinstance(mask, (str, os.PathLike)):
            mask = dask.delayed(mask if isinstance(mask, _rowshift.DetectorMask)
                                else np.asarray(mask), pure=True)
        if eager:
            detector = _detector_mask(survey_frames, mask, auto_mask)
        else:
            detector = dask.delayed(_detector_mask, pure=True)(survey_frames, mask, auto_mask)
    options = dict(
        shift=shift, oversample=oversample, align=align, reference=reference, dark=dark,
        columns=columns, max_drift=max_drift, cosmics=cosmics, gain=gain, read_noise=read_noise,
        dispersion=dispersion, zero=zero, transpose=transpose, align_columns=align_columns,
    )
    # With cosmics the one task aligns its frames itself, on cleaned profiles.
    drifts = None
    if align and not cosmics:
        profiles = [
            dask.delayed(_profiles, pure=True)(
                run, first, calibration, dark, columns, transpose)
            for run, first, _ in runs
        ]
        if eager and compute:
            drifts = _drifts(dask.compute(*profiles), reference - series_first, max_drift,
                             columns, align_columns, gain)
        else:
            drifts = dask.delayed(_drifts, pure=True)(
                profiles, reference - series_first, max_drift, columns, align_columns, gain)
    # Without cosmics, frames are looked at for hits against the first
    # frame's levels: the runs after the first are given them. All of them
    # wait for these, so the first frame is read for them on its own rather
    # than with the rest of the first run, which would keep the workers from
    # summing until it was done.
    hit_look = None
    if len(runs) > 1 and dark is None and not cosmics:
        if eager:
            hit_look = _hit_look(first_frame, calibration, transpose)
        else:
            hit_look = dask.delayed(_hit_look, pure=True)(first_frame, calibration, transpose)
    partials = [
        dask.delayed(_partial, pure=True)(
            run, first, size, series_first, calibration, drifts,
            hit_look if first > series_first else None, detector, options,
        )
        for run, first, size in runs
    ]
    while len(partials) > 1:
        partials = [
            dask.delayed(_combine, pure=True)(*partials[i : i + split_every])
            for i in range(0, len(partials), split_every)
        ]
    computed = {
        "by": "rowshift.dask",
        "frames": source,
        "tasks": len(runs),
        "framesPerTask": max(size for _, _, size in runs),
        "splitEvery": split_every,
        "passes": 2 if align and not cosmics else 1,
    }
    result = dask.delayed(_finish, pure=True)(partials[0], computed)
    if not compute:
        return result
    try:
        return result.compute()
    except TypeError as error:
        # A dask array whose graph holds an open file (da.from_array of an
        # h5py dataset with inline_array=True, say) cannot go to the
        # processes of a cluster: name the way that can.
        if files is not None or "pickle" not in str(error).lower():
            raise
        raise TypeError(
            f"frames: the dask array's tasks cannot be sent to the workers ({error}); name the "
            "files instead (rowshift.dask.spectrum(\"scan.h5:/entry/data\", ...)), and every "
            "worker opens them itself"
        ) from error
