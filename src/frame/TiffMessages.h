#pragma once

#include <QString>

#include <tiffio.h>

#include <memory>

namespace rowshift {

// libtiff's diagnostics for one open file, kept instead of printed: the
// first error is what a message to the user quotes; warnings are dropped
// (libtiff warns about harmless oddities, such as unknown tags). Each open
// file has its own, so several threads may read and write TIFFs at once.
struct TiffMessages {
    QString firstError;
};

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// Options for TIFFOpenExt and TIFFFdOpenExt that send the file's errors to
// `messages` (which must outlive the file) and drop its warnings. The first
// call also silences libtiff's process-wide handlers, which would otherwise
// print to standard error what comes from no particular file.
struct TiffOptionsDeleter {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};
using TiffOptions = std::unique_ptr<TIFFOpenOptions, TiffOptionsDeleter>;
TiffOptions tiffOptionsFor(TiffMessages& messages);

} // namespace rowshift
