/*
 * Binds rowshift.FrameFiles, a picklable description of frames held in files. openedFiles takes
 * one path or an iterable of paths, counts each file's frames with the GIL released, and records
 * the byte size of the first frame. Indexing and slicing return a new FrameFiles over a
 * consecutive run of the same series. Pickling stores only the inputs, per-file counts, range and
 * byte size, and unpickling checks that the range fits the counts. pathOf and frameFilesOf let
 * other bindings recognise path and FrameFiles arguments.
 */
#include "FrameFiles.h"

#include "Errors.h"

#include "frame/FrameSource.h"

#include <pybind11/stl.h>

#include <string>
#include <vector>

namespace py = pybind11;

namespace rowshift {

// A str, or anything with __fspath__, goes through os.fspath; a bytes result gives nothing, so
// callers treat it like any other non-path object.
std::optional<QString> pathOf(const py::handle& object) {
    if (!py::isinstance<py::str>(object) && !py::hasattr(object, "__fspath__"))
        return std::nullopt;
    const py::object path = py::module_::import("os").attr("fspath")(object);
    if (!py::isinstance<py::str>(path))
        return std::nullopt; // bytes paths: not taken
    return QString::fromStdString(path.cast<std::string>());
}

// The pointer refers to the instance held by the Python object and is valid only while that object
// lives.
const FrameFiles* frameFilesOf(const py::handle& object) {
    if (!py::isinstance<FrameFiles>(object))
        return nullptr;
    return &object.cast<const FrameFiles&>();
}

namespace {

// The bytes of the series' first frame: from the reader's shape where it
// knows one, else from the frame read.
std::size_t firstFrameBytes(const FrameSeries& series) {
    // Failures give 0 instead of raising, so a frame_bytes of 0 means the size could not be found;
    // the GIL is released for the whole function.
    py::gil_scoped_release release;
    const OpenedFrameSource opened = openFrameSource(series.inputs.front());
    if (!opened.ok())
        return 0;
    // For example, a 2048 x 2048 uint16 shape gives 2048 * 2048 * 2 = 8388608 bytes.
    if (const std::optional<FrameShape> shape = opened.source->shapeOfRowBands())
        return std::size_t(shape->width) * std::size_t(shape->height) * sampleSize(shape->type);
    // Reading frame 0 in full is the fallback when the source reports no shape.
    const FrameRead read = opened.source->read(0);
    return read.ok() ? read.frame.bytes().size() : 0;
}

FrameFiles openedFiles(const py::object& inputs) {
    QStringList names;
    // A single path is tried before iteration, since a str is itself iterable and would otherwise
    // be taken character by character.
    if (const std::optional<QString> one = pathOf(inputs)) {
        names << *one;
    } else {
        if (!py::isinstance<py::iterable>(inputs))
            throw py::type_error("inputs: a file name (str or os.PathLike) or a list of them");
        for (const py::handle input : inputs) {
            const std::optional<QString> name = pathOf(input);
            if (!name)
                throw py::type_error("inputs: every input is a file name (str or os.PathLike)");
            names << *name;
        }
    }
    // An empty list reaches this point with no names.
    if (names.isEmpty())
        raiseValueError(QStringLiteral("inputs: no files given"));
    FrameSeriesOpen opened;
    {
        py::gil_scoped_release release;
        // Opening and counting the files may take time, so the GIL is released; a failure becomes
        // an OSError carrying the core's message.
        opened = countFrames(names);
    }
    if (!opened.ok())
        raiseOSError(opened.error);
    if (opened.series.total == 0)
        raiseValueError(QStringLiteral("inputs: the files hold no frames"));
    // A fresh FrameFiles covers the whole series, from frame 0 to total.
    return {opened.series, 0, opened.series.total, firstFrameBytes(opened.series)};
}

std::vector<std::string> inputsOf(const FrameFiles& files) {
    std::vector<std::string> inputs;
    for (const QString& input : files.series.inputs)
        inputs.push_back(utf8(input));
    return inputs;
}

// Keys count from this run's start, but the result stores places in the whole series: for a run
// with first 10 and end 20, files[2:5] gives first 12 and end 15.
FrameFiles sliced(const FrameFiles& files, const py::object& key) {
    py::ssize_t start = 0, stop = 0, step = 1, length = 0;
    if (py::isinstance<py::slice>(key)) {
        // compute returns false with a Python error already set, which error_already_set rethrows.
        if (!key.cast<py::slice>().compute(files.count(), &start, &stop, &step, &length))
            throw py::error_already_set();
        if (step != 1)
            throw py::index_error("FrameFiles: slices of consecutive frames only (step 1)");
    } else {
        // A non-integer key raises from the cast; a negative index counts from the end, so -1 on a
        // run of 10 frames gives 9.
        start = key.cast<py::ssize_t>();
        if (start < 0)
            start += files.count();
        if (start < 0 || start >= files.count())
            throw py::index_error("FrameFiles: no such frame");
        stop = start + 1;
    }
    // A slice such as [5:2] has stop below start and is clamped, so count() is 0 rather than
    // negative.
    if (stop < start)
        stop = start;
    return {files.series, files.first + int(start), files.first + int(stop), files.frameBytes};
}

// Five items, in the order fromState reads them.
py::tuple stateOf(const FrameFiles& files) {
    return py::make_tuple(inputsOf(files), files.series.frameCounts, files.first, files.end,
                          files.frameBytes);
}

// total is recomputed from the counts rather than stored; the checks below require one count per
// input and a range within total.
FrameFiles fromState(const py::tuple& state) {
    if (state.size() != 5)
        raiseValueError(QStringLiteral("not a pickled FrameFiles"));
    FrameFiles files;
    for (const std::string& input : state[0].cast<std::vector<std::string>>())
        files.series.inputs << QString::fromStdString(input);
    files.series.frameCounts = state[1].cast<std::vector<int>>();
    for (int count : files.series.frameCounts)
        files.series.total += count;
    files.first = state[2].cast<int>();
    files.end = state[3].cast<int>();
    files.frameBytes = state[4].cast<std::size_t>();
    if (files.series.frameCounts.size() != std::size_t(files.series.inputs.size()) ||
        files.first < 0 || files.end < files.first || files.end > files.series.total)
        raiseValueError(QStringLiteral("a pickled FrameFiles whose frames do not fit its inputs"));
    return files;
}

} // namespace

void bindFrameFiles(py::module_& module) {
    py::class_<FrameFiles>(module, "FrameFiles", R"doc(FrameFiles(inputs)

Frames in files, named rather than held: the inputs as rowshift-cli takes
them (TIFF stacks, FITS images and cubes, "FILE.h5:/path/to/dataset", any
image), one file name (str or os.PathLike) or a list of them, whose frames
in turn make one series. Each file is opened once here to count its frames;
whoever sums them opens them again and reads them a band of rows at a time
where nothing needs a frame whole, as rowshift-cli spectrum does. It
pickles as the names and counts alone, so a process of a cluster opens the
files itself: spectrum(), spectrum_partial(), alignment_profiles() and
hit_look_levels() take it wherever they take frames.

files[a:b] (or files[i]) is the run of frames a .. b - 1 of it, still
numbered by their place in the whole series.

Raises OSError naming the file that cannot be read, ValueError when the
files hold no frames.
)doc")
        .def(py::init(&openedFiles), py::arg("inputs"))
        .def_property_readonly("inputs", &inputsOf, "The inputs, as given.")
        .def_property_readonly(
            "counts", [](const FrameFiles& f) { return f.series.frameCounts; },
            "How many frames each input holds.")
        .def_property_readonly(
            "first", [](const FrameFiles& f) { return f.first; },
            "The index in the series of its first frame.")
        .def_property_readonly(
            "end", [](const FrameFiles& f) { return f.end; },
            "One past the index of its last frame.")
        .def_property_readonly(
            "frame_bytes", [](const FrameFiles& f) { return f.frameBytes; },
            "The bytes of the series' first frame (its samples).")
        .def("__len__", &FrameFiles::count)
        .def("__getitem__", &sliced)
        .def(py::pickle(&stateOf, &fromState))
        .def("__repr__", [](const FrameFiles& f) {
            // end - 1 is the last frame's index, so an empty run prints a last index below its
            // first.
            return utf8(QStringLiteral("<rowshift.FrameFiles of frames %1 to %2 of %3 file(s)>")
                            .arg(f.first)
                            .arg(f.end - 1)
                            .arg(f.series.inputs.size()));
        });
}

} // namespace rowshift
