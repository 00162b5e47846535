#pragma once

#include <QString>

#include <string>

namespace rowshift {

// The core reports problems as message values; Python gets the very same
// messages as exceptions.

std::string utf8(const QString& text);

// Bad input: a value, an array or a document that cannot be used.
[[noreturn]] void raiseValueError(const QString& message);
// A file that cannot be read or written.
[[noreturn]] void raiseOSError(const QString& message);
// An argument of the wrong kind (a dtype the frames cannot have).
[[noreturn]] void raiseTypeError(const QString& message);

} // namespace rowshift
