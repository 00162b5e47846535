/*
 * Moves spectra and frames between Python and files. save_nexus rebuilds a C++ Spectrum from the
 * tuple rowshift.spectrum() returns, checking each array's length against the column count. It
 * keeps the rest of the report as options JSON and hands both to the NeXus writer. read_frames
 * opens a frame source, sizes one numpy array from frame 0 and copies every later frame into its
 * slot. Both release the interpreter lock only around file work, and raise the error text as
 * OSError once the lock is held again.
 */
#include "Bindings.h"
#include "Errors.h"

#include "FrameArray.h"

#include "frame/FrameSource.h"
#include "spectrum/SpectrumNexus.h"

#include <QFile>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <cmath>
#include <optional>

namespace py = pybind11;
using namespace pybind11::literals;

namespace rowshift {

namespace {

// Any 1-D sequence of numbers becomes float64: forcecast converts ints or float32 and makes a
// contiguous copy when needed. ensure gives a null handle instead of throwing for what it cannot
// convert, and the check below turns that into the ValueError. For example [1, 2, 3] with count 3
// gives {1.0, 2.0, 3.0}, while a 2-D array, or three numbers for four bins, is refused.
std::vector<double> valuesOf(const py::handle& array, const char* what, std::size_t count) {
    const auto values =
        py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(array);
    if (!values || values.ndim() != 1 || std::size_t(values.size()) != count)
        raiseValueError(QStringLiteral("the result's %1 must be %2 numbers, one per bin")
                            .arg(QLatin1String(what))
                            .arg(count));
    return std::vector<double>(values.data(), values.data() + values.size());
}

// The spectrum as rowshift.spectrum() returned it: (columns, counts,
// pixels, report).
Spectrum spectrumOf(const py::tuple& result) {
    if (result.size() != 4 || !py::isinstance<py::dict>(result[3]))
        raiseValueError(QStringLiteral("the result must be what rowshift.spectrum() returns: "
                                       "(columns, counts, pixels, report)"));
    const py::dict report = result[3].cast<py::dict>();
    Spectrum spectrum;
    // The columns array sets the bin count, so its own length check only requires it to be 1-D.
    // Counts, pixels, error and energy must then match it: 500 columns need 500 counts.
    spectrum.column = valuesOf(result[0], "columns", py::len(result[0]));
    const std::size_t bins = spectrum.column.size();
    spectrum.counts = valuesOf(result[1], "counts", bins);
    spectrum.pixels = valuesOf(result[2], "pixels", bins);
    if (!report.contains("error"))
        raiseValueError(QStringLiteral("the result's report has no \"error\""));
    spectrum.error = valuesOf(report["error"], "error", bins);
    // The energy axis is read only when the report carries energies. Its dispersion and zero then
    // come from report["energyAxis"], and a None zero is stored as NaN.
    if (report.contains("energy")) {
        spectrum.energy = valuesOf(report["energy"], "energy", bins);
        const py::dict axis = report["energyAxis"].cast<py::dict>();
        spectrum.dispersion = axis["dispersion"].cast<double>();
        spectrum.zeroColumn = axis["zero"].is_none() ? std::nan("") : axis["zero"].cast<double>();
    }
    // Each frame dict supplies index, drift, correlation, status and cosmics. A None correlation
    // becomes NaN, as the zero column does, so the writer always gets a plain double.
    if (report.contains("frames"))
        for (const py::handle& item : report["frames"]) {
            const py::dict frame = item.cast<py::dict>();
            FrameDrift drift;
            drift.index = frame["index"].cast<int>();
            drift.drift = frame["drift"].cast<double>();
            drift.correlation =
                frame["correlation"].is_none() ? std::nan("") : frame["correlation"].cast<double>();
            drift.status = QString::fromStdString(frame["status"].cast<std::string>());
            drift.cosmics = frame["cosmics"].cast<int>();
            spectrum.frames.push_back(drift);
        }
    return spectrum;
}

// The report less what the file holds as data, as JSON.
QByteArray optionsOf(const py::dict& report) {
    // The report is kept as options except for the arrays and per-frame data that the file stores
    // as datasets. error and energy are numpy arrays, which json.dumps would refuse anyway.
    // indent=4 gives multi-line JSON.
    py::dict options;
    for (const auto& [key, value] : report) {
        const std::string name = key.cast<std::string>();
        if (name != "error" && name != "energy" && name != "frames" && name != "bins")
            options[key] = value;
    }
    const py::object text = py::module_::import("json").attr("dumps")(options, "indent"_a = 4);
    return QByteArray::fromStdString(text.cast<std::string>());
}

void saveNexus(const std::filesystem::path& path, const py::tuple& result,
               const std::optional<Calibration>& calibration,
               const std::vector<std::string>& inputs, const std::string& calibrationFile) {
    // The spectrum is rebuilt and the options serialised while the interpreter lock is still held,
    // since both read Python objects. Only the write itself runs without the lock, and a missing
    // calibration reaches nexusProcessNow as null.
    const Spectrum spectrum = spectrumOf(result);
    QStringList names;
    for (const std::string& input : inputs)
        names << QString::fromStdString(input);
    const NexusProcess process = nexusProcessNow(optionsOf(result[3].cast<py::dict>()), names,
                                                 calibration ? &*calibration : nullptr,
                                                 QString::fromStdString(calibrationFile));
    QString problem;
    {
        py::gil_scoped_release release;
        problem = writeSpectrumNexus(QFile::decodeName(path.c_str()), spectrum, process);
    }
    // A non-empty text from the writer is its error. It is raised only once the lock is back,
    // because raising needs it.
    if (!problem.isEmpty())
        raiseOSError(problem);
}

// Every frame of an input, as the command line reads it, into one array.
py::array readFrames(const std::string& input) {
    // Frame 0 is read on its own first because its sample type and size fix the array's dtype and
    // shape, and the array must be created with the lock held. The rest are then read straight
    // into that array without the lock.
    const QString name = QString::fromStdString(input);
    OpenedFrameSource opened;
    {
        py::gil_scoped_release release;
        opened = openFrameSource(name);
    }
    if (!opened.ok())
        raiseOSError(opened.error);
    FrameSource& source = *opened.source;
    FrameRead first;
    {
        py::gil_scoped_release release;
        first = source.read(0);
    }
    if (!first.ok())
        raiseOSError(first.error);
    const Frame& frame = first.frame;
    py::array frames(dtypeOf(frame.type()),
                     std::vector<py::ssize_t>{source.frameCount(), frame.height(), frame.width()});
    auto* bytes = static_cast<std::byte*>(frames.mutable_data());
    // Each frame occupies frameBytes contiguous bytes, so frame i starts at i * frameBytes in the
    // C-ordered (frames, rows, columns) array. For 256 x 1024 uint16 frames, frameBytes is 524288
    // and frame 3 starts at byte 1572864.
    const std::size_t frameBytes = frame.bytes().size();
    std::copy(frame.bytes().begin(), frame.bytes().end(), bytes);
    QString problem;
    {
        py::gil_scoped_release release;
        Frame next;
        // The loop stops at the first problem. One Frame is reused by readInto for every index,
        // and a frame whose byte count differs from frame 0's is refused before it is copied, so
        // it never writes past the array.
        for (int index = 1; index < source.frameCount() && problem.isEmpty(); ++index) {
            problem = source.readInto(index, next);
            if (problem.isEmpty() && next.bytes().size() != frameBytes)
                problem = QStringLiteral("\"%1\": frame %2 differs in size from frame 0.")
                              .arg(name)
                              .arg(index);
            if (problem.isEmpty())
                std::copy(next.bytes().begin(), next.bytes().end(),
                          bytes + std::size_t(index) * frameBytes);
        }
    }
    if (!problem.isEmpty())
        raiseOSError(problem);
    return frames;
}

} // namespace

void bindNexus(py::module_& module) {
    module.def("read_frames", &readFrames, "input"_a,
               R"doc(read_frames(input) -> numpy.ndarray (frames, rows, columns)

Every frame of an input, read as rowshift-cli reads it: a TIFF (every page),
a FITS image or cube ("FILE.fits[N]" for HDU N), a CBF file, an HDF5
dataset "FILE.h5:/path", or a NeXus or HDF5 file named alone (its
`default` NXdata's signal, else its only frames; a detector's master file
over all its data files, compressed chunks decoded by Debian's HDF5
plugins). The array holds the frames' own sample type. OSError names the
input when it cannot be read.)doc");
    // Everything after path and result is keyword-only. inputs defaults to no names and
    // calibration_file to an empty string.
    module.def("save_nexus", &saveNexus, "path"_a, "result"_a, py::kw_only(),
               "calibration"_a = py::none(), "inputs"_a = std::vector<std::string>{},
               "calibration_file"_a = "",
               R"doc(save_nexus(path, result, *, calibration=None, inputs=(), calibration_file="")

Writes a spectrum, as rowshift.spectrum() returned it, to a NeXus file as
`rowshift-cli spectrum -o S.nxs` writes it: an NXentry whose NXdata holds
the counts (signal) with their errors, the column axis (and the energy
axis with a dispersion) and the pixels, the frames' drifts, and an
NXprocess naming this program, its version, the date, the options (the
report), the inputs and the calibration. The root's and the entry's
default attributes lead viewers to the spectrum. The file is written
completely and then renamed over `path`; OSError names it on failure.

    columns, counts, pixels, report = rowshift.spectrum(stack, calibration)
    rowshift.save_nexus("scan.nxs", (columns, counts, pixels, report),
                        calibration=calibration, inputs=["scan.h5:/entry/data"]))doc");
}

} // namespace rowshift
