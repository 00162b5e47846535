#pragma once

#include "frame/Frame.h"
#include "frame/FrameInput.h"

#include <QString>

#include <memory>
#include <optional>

namespace rowshift {

// Reading frames from files, one at a time, so that a series of any length
// is read with the memory of a frame or two. Errors are values: every
// message names the input and says what is wrong with it, and no library's
// own diagnostics reach the terminal.

struct FrameRead {
    Frame frame;
    QString error; // empty on success

    bool ok() const { return error.isEmpty(); }
};

// How images that hold colour are read.
enum class ColourImages {
    Refuse, // a message naming the file: the frame path takes one channel
    Grey,   // read as their grey level (Qt's qGray), uint8
};

// The size and sample type of an input's frames.
struct FrameShape {
    int width = 0;
    int height = 0;
    SampleType type = SampleType::UInt8;
};

class FrameSource {
public:
    virtual ~FrameSource() = default;
    // The input as the user named it, for messages.
    virtual QString name() const = 0;
    // How many frames the input holds: the pages of a TIFF, the first axis
    // of a 3-D HDF5 dataset or FITS cube, 1 for a single image.
    virtual int frameCount() const = 0;
    // Frame `index` (0-based); reading them in order is fastest.
    virtual FrameRead read(int index) = 0;
    // The same into `frame`, whose samples may be reused when it already has
    // the size and type of the input's frames: a series read frame after
    // frame then sets aside no new memory for each. Empty, or the message;
    // `frame` holds nothing useful after a failure.
    virtual QString readInto(int index, Frame& frame);

    // Inputs that read a band of rows of a frame without reading the rest
    // (an HDF5 dataset stored without compression, TIFF strips and tiles,
    // FITS images) give their frames' size and type here, the same for
    // every frame; others give nothing. A reader that takes a frame a band
    // at a time uses each band while it is still in the processor's cache,
    // instead of reading the frame from memory a second time. May read the
    // input to find out (every page of a TIFF).
    virtual std::optional<FrameShape> shapeOfRowBands() { return std::nullopt; }
    // Rows `firstRow` .. `firstRow` + rows.height() - 1 of frame `index` into
    // `rows`, a frame of the input's width and sample type that many rows
    // high. Only for inputs that give shapeOfRowBands(). Empty, or the
    // message.
    virtual QString readRowBand(int index, int firstRow, Frame& rows);
};

struct OpenedFrameSource {
    std::unique_ptr<FrameSource> source;
    QString error; // empty on success
    // Refused with ColourImages::Refuse as a TIFF of one page in colour (RGB
    // or a palette), which a caller may read as the colour image it is.
    bool singleColourImage = false;

    bool ok() const { return error.isEmpty(); }
};

// Opens an input (FrameInput.h says how it is written): a TIFF (every page a
// frame, through libtiff), another image Qt reads (PNG, BMP, JPEG ...; 8- or
// 16-bit grey, or colour as `colour` says), a FITS image (the first image of
// a FITS file, plain, .gz or tile-compressed, or HDU N), or an HDF5 dataset.
OpenedFrameSource openFrameSource(const QString& input, ColourImages colour = ColourImages::Refuse);
OpenedFrameSource openFrameSource(const FrameInput& input,
                                  ColourImages colour = ColourImages::Refuse);

} // namespace rowshift
