#pragma once

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QTest>

namespace rowshift {

// Frames recorded on real instruments live beside the checkout in
// shared/realdata (see its README). They are not part of the repository, so a
// test that needs one skips with a message when it is absent.
//
// Use inside a test function:
//     const QString path = realDataFile("rixs_ccd_lsco_0040.tif");
//     if (path.isEmpty()) QSKIP(qPrintable(realDataMissing("rixs_ccd_lsco_0040.tif")));
// or simply REQUIRE_REAL_DATA(path, "rixs_ccd_lsco_0040.tif");

inline QString realDataDirectory() {
    const QByteArray fromEnvironment = qgetenv("ROWSHIFT_REALDATA");
    if (!fromEnvironment.isEmpty())
        return QString::fromLocal8Bit(fromEnvironment);
    return QStringLiteral(ROWSHIFT_SOURCE_DIR "/../shared/realdata");
}

// The path of a real frame (relative to the real-data folder, e.g. "raw/x.h5"),
// or an empty string when it is not there.
inline QString realDataFile(const QString& name) {
    const QString path = QDir(realDataDirectory()).filePath(name);
    return QFileInfo::exists(path) ? QDir::cleanPath(path) : QString();
}

inline QString realDataMissing(const QString& name) {
    return QStringLiteral("real data not found: %1 (set ROWSHIFT_REALDATA or put shared/realdata "
                          "beside the checkout)")
        .arg(QDir(realDataDirectory()).filePath(name));
}

#define REQUIRE_REAL_DATA(pathVariable, name)                                                  \
    const QString pathVariable = realDataFile(name);                                            \
    if (pathVariable.isEmpty())                                                                 \
        QSKIP(qPrintable(realDataMissing(name)))

} // namespace rowshift
