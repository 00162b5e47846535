#pragma once

#include "frame/Frame.h"

#include <QByteArray>
#include <QString>

#include <fitsio.h>

#include <memory>
#include <optional>

namespace rowshift {

// What the FITS reader and writer share: naming an image HDU, opening it
// through cfitsio, and how its stored values map onto the frame types.
//
// cfitsio keeps its own messages on a stack and prints nothing unless asked
// to; messages here are made from the status codes alone, and the stack is
// cleared after every failure so that it never grows stale.

struct FitsCloser {
    void operator()(fitsfile* file) const;
};
using FitsHandle = std::unique_ptr<fitsfile, FitsCloser>;

// An input that names a FITS image: the file and, when written "FILE[N]",
// HDU N (0 is the primary HDU, 1 the first extension, as cfitsio and astropy
// count them).
struct FitsInput {
    QString file;
    std::optional<int> hdu;
};

// Whether the first bytes of a file are a FITS primary header.
bool looksLikeFits(const QByteArray& head);

// Whether the file is FITS, plain or gzip-compressed, by its contents.
bool isFitsFile(const QString& file);

// The input as the user named it, for messages.
QString fitsName(const FitsInput& input);

// cfitsio's short text for a status code, lower case.
QString fitsStatusText(int status);

// An image HDU opened for reading, its file positioned on it.
struct FitsImage {
    FitsHandle file;
    int hdu = 0;    // 0-based
    int width = 0;  // NAXIS1: the samples of a row, stored first
    int height = 0; // NAXIS2
    int frames = 1; // NAXIS3 of a cube
    SampleType type = SampleType::UInt8;
    int readType = TBYTE; // the cfitsio type the frame's samples are read and written as
};

struct OpenedFitsImage {
    FitsImage image;
    QString error; // names the input; empty on success

    bool ok() const { return error.isEmpty(); }
};

// Opens input's image: HDU N when it names one, else the first HDU that
// holds an image of 2 or 3 axes (a tile-compressed image counts as the image
// it holds). Refused before any frame memory is set aside: frames of more
// than maxSamples samples, and images larger than the file can hold.
OpenedFitsImage openFitsImage(const FitsInput& input, std::size_t maxSamples);

} // namespace rowshift
