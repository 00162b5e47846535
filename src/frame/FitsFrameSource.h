#pragma once

#include "frame/FitsImages.h"
#include "frame/FrameLimits.h"
#include "frame/FrameSource.h"

namespace rowshift {

// Frames from a FITS image through cfitsio: plain, gzip-compressed (.fits.gz,
// decompressed in memory as cfitsio opens it) or tile-compressed (.fits.fz,
// the image in an extension, decompressed tile by tile). A 2-D image is one
// frame, NAXIS1 samples wide and NAXIS2 rows high, row 0 the first row
// stored (as numpy and astropy index it); a cube (NAXIS3) is a series of
// frames. Values are read with BZERO and BSCALE applied, as FitsImages.h
// maps them onto the frame types. cfitsio is built reentrant on Debian:
// files may be read on several threads at once.
OpenedFrameSource openFitsFrameSource(const FitsInput& input,
                                      std::size_t maxSamples = MaxFrameSamples);

} // namespace rowshift
