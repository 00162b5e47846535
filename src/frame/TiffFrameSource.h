#pragma once

#include "frame/FrameLimits.h"
#include "frame/FrameSource.h"

namespace rowshift {

// A TIFF read through libtiff, every page (directory) a frame: one grey
// sample per pixel of 8, 16 or 32 bits (uint8, uint16, int32, uint32,
// float32), in strips or tiles, with any compression libtiff was built with.
// Colour pages (several samples per pixel, a palette) are refused, or with
// ColourImages::Grey read through libtiff's RGBA reader as their grey level.
// Anything else (64-bit or 1-bit samples, signed 8- or 16-bit ones, another
// orientation than top-left) is refused with a message naming the file, the
// page and what is not supported. Frames of more than maxSamples samples
// are refused before memory is set aside for them, and so are pages whose
// strips or tiles cannot hold what the header claims (see
// tiffCapacityProblem).
OpenedFrameSource openTiffFrameSource(const QString& fileName, ColourImages colour,
                                      std::size_t maxSamples = MaxFrameSamples);

// Why the first page of a TIFF cannot hold what its header claims (its
// strips or tiles beyond the end of the file, or fewer bytes than its pixels
// can be decoded from), as the frame reader says it; empty when it can, or
// when the file is no TIFF at all. For readers other than the frame reader
// (Qt's), to be asked before they set memory aside for the page.
QString tiffCapacityProblem(const QString& fileName);

// Whether bytes start as a TIFF or BigTIFF does, in either byte order.
bool looksLikeTiff(const QByteArray& head);

} // namespace rowshift
