/*
 * Turns core messages into Python exceptions by throwing pybind11 errors that carry each message
 * as UTF-8 text.
 */
#include "Errors.h"

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace rowshift {

std::string utf8(const QString& text) {
    return text.toStdString();
}

void raiseValueError(const QString& message) {
    throw py::value_error(utf8(message));
}

void raiseTypeError(const QString& message) {
    throw py::type_error(utf8(message));
}

void raiseOSError(const QString& message) {
    // OSError is set as the pending Python error, which error_already_set then carries up
    // unchanged.
    PyErr_SetString(PyExc_OSError, utf8(message).c_str());
    throw py::error_already_set();
}

} // namespace rowshift
