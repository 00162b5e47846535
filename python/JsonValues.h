#pragma once

#include <QJsonObject>

#include <pybind11/pybind11.h>

namespace rowshift {

// A JSON object of the core's reports as the dict Python's json module
// makes of the same text: the very keys and values rowshift-cli prints.
pybind11::dict dictFromJson(const QJsonObject& object);

} // namespace rowshift
