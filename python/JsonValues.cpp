/*
 * Converts a Qt JSON object to a Python dict by serialising it compactly and parsing that text
 * with Python's json module.
 */
#include "JsonValues.h"

#include <QJsonDocument>

namespace py = pybind11;

namespace rowshift {

py::dict dictFromJson(const QJsonObject& object) {
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return py::module_::import("json").attr("loads")(py::bytes(text.constData(), text.size()));
}

} // namespace rowshift
