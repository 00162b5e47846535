#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace rowshift {

// What made a result, as an NXprocess records it: the program, its
// version, when, with which options (a JSON document), from which inputs,
// and the calibration used (its JSON document and its file; none when
// empty).
struct NexusProcess {
    QString program = QStringLiteral("rowshift");
    QString version;
    QString date; // ISO 8601
    QByteArray options;
    QStringList inputs;
    QByteArray calibration;
    QString calibrationFile;
};
} // namespace rowshift
