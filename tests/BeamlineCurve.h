#pragma once

#include <QFile>
#include <QString>

#include <hdf5.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace rowshift {

// The SLS ADRESS beamline writes its own curvature into its raw files
// (shared/realdata/raw/Co_06xx_d1.h5): the line's position is
// c + CF1 x + CF2 x^2, x in pixels along the detector's 1632-pixel axis. A
// curve found on those frames is held against it.

// The first value of a numeric dataset, or NaN when it cannot be read.
inline double firstHdf5Value(const QString& file, const char* path) {
    double value = std::nan("");
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    const hid_t opened = H5Fopen(QFile::encodeName(file).constData(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (opened < 0)
        return value;
    const hid_t dataset = H5Dopen2(opened, path, H5P_DEFAULT);
    if (dataset >= 0) {
        const hid_t space = H5Dget_space(dataset);
        std::vector<double> values(
            std::size_t(std::max<hssize_t>(H5Sget_simple_extent_npoints(space), 1)));
        if (H5Dread(dataset, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) >= 0)
            value = values.front();
        H5Sclose(space);
        H5Dclose(dataset);
    }
    H5Fclose(opened);
    return value;
}

struct BeamlineCurve {
    double cf1 = std::nan("");
    double cf2 = std::nan("");

    bool ok() const { return std::isfinite(cf1) && std::isfinite(cf2); }
    // The line's position at x, less the constant c.
    double at(double x) const { return cf1 * x + cf2 * x * x; }
};

inline BeamlineCurve beamlineCurve(const QString& rawFile) {
    return {firstHdf5Value(rawFile, "/entry/instrument/NDAttributes/CurvatureCF1"),
            firstHdf5Value(rawFile, "/entry/instrument/NDAttributes/CurvatureCF2")};
}

} // namespace rowshift
