#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include <fitsio.h>
#include <zlib.h>

#include <vector>

namespace rowshift {

// FITS files for the tests, written with cfitsio: HDUs of any BITPIX with
// BZERO and BSCALE, cubes, tables, tile compression, and gzip of the file.

struct FitsHdu {
    int bitpix = 16;
    std::vector<long> axes;     // NAXIS1 (columns), NAXIS2 (rows), NAXIS3; none: empty
    std::vector<double> values; // the physical values, row after row
    double bzero = 0;
    double bscale = 1;
    bool table = false;     // a binary table instead of an image
    int compression = 0;    // RICE_1, GZIP_1 ...: a tile-compressed image
    std::vector<long> tile; // its tiles' size (cfitsio's default, a row, when empty)
};

// Writes the HDUs in order into a new file; false on any failure.
inline bool writeFitsFixture(const QString& path, const std::vector<FitsHdu>& hdus) {
    fitsfile* file = nullptr;
    int status = 0;
    fits_create_diskfile(&file, QFile::encodeName(path).constData(), &status);
    for (const FitsHdu& hdu : hdus) {
        if (hdu.table) {
            char name[] = "x";
            char format[] = "E";
            char* names[] = {name};
            char* formats[] = {format};
            fits_create_tbl(file, BINARY_TBL, 2, 1, names, formats, nullptr, nullptr, &status);
            float column[] = {1, 2};
            fits_write_col(file, TFLOAT, 1, 1, 1, 2, column, &status);
            continue;
        }
        fits_set_compression_type(file, hdu.compression, &status);
        if (!hdu.tile.empty()) {
            std::vector<long> tile = hdu.tile;
            fits_set_tile_dim(file, int(tile.size()), tile.data(), &status);
        }
        std::vector<long> axes = hdu.axes;
        fits_create_img(file, hdu.bitpix, int(axes.size()), axes.data(), &status);
        if (hdu.bzero != 0 || hdu.bscale != 1) {
            double bzero = hdu.bzero, bscale = hdu.bscale;
            fits_update_key(file, TDOUBLE, "BZERO", &bzero, nullptr, &status);
            fits_update_key(file, TDOUBLE, "BSCALE", &bscale, nullptr, &status);
            fits_set_bscale(file, bscale, bzero, &status);
        }
        char keyword[] = "OBSERVER";
        char observer[] = "rowshift tests";
        fits_update_key(file, TSTRING, keyword, observer, nullptr, &status);
        if (hdu.compression != 0 && hdu.bitpix == USHORT_IMG) {
            // cfitsio converts no types into a compressed image.
            std::vector<unsigned short> values(hdu.values.begin(), hdu.values.end());
            fits_write_img(file, TUSHORT, 1, LONGLONG(values.size()), values.data(), &status);
        } else if (!hdu.values.empty()) {
            std::vector<double> values = hdu.values;
            fits_write_img(file, TDOUBLE, 1, LONGLONG(values.size()), values.data(), &status);
        }
    }
    const int written = status;
    fits_close_file(file, &status);
    if (status != 0) {
        char message[FLEN_ERRMSG] = {};
        while (fits_read_errmsg(message))
            qWarning("cfitsio: %s", message);
    }
    return written == 0 && status == 0;
}

// The file's bytes gzip-compressed into gzPath.
inline bool gzipFile(const QString& path, const QString& gzPath) {
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = in.readAll();
    gzFile out = gzopen(QFile::encodeName(gzPath).constData(), "wb");
    if (!out)
        return false;
    const bool written = gzwrite(out, bytes.constData(), unsigned(bytes.size())) == bytes.size();
    return gzclose(out) == Z_OK && written;
}

} // namespace rowshift
