#pragma once

#include "frame/FrameLimits.h"
#include "frame/FrameSource.h"

#include <QByteArray>
#include <QString>

namespace rowshift {

// Frames of CBF files (Pilatus and other photon-counting detectors),
// through libcbf: the first array of the file, byte-offset compressed as the
// detectors write it, or stored by any other of CBF's compressions that
// libcbf decodes. The fast axis is the row, row 0 the first stored; an
// array with a third axis is a series. Integers of 8, 16 and 32 bits map
// onto the frame types (signed 8- and 16-bit ones become int32), reals
// become float32; 64-bit integers are refused. The array's size is checked
// against the file before memory is set aside, libcbf's own messages never
// reach the terminal, and every failure is one message naming the file.

// The start of a CBF file.
bool looksLikeCbf(const QByteArray& head);

OpenedFrameSource openCbfFrameSource(const QString& file, std::size_t maxSamples = MaxFrameSamples);

} // namespace rowshift
