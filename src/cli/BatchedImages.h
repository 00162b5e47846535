#pragma once

#include <QString>

#include <cstddef>
#include <functional>

class BatchWriter;
class Console;

// Writes the output of image `index` into writer (BatchWriter::stage).
// Returns an empty string when it is staged, else the reason, naming the
// file; nothing is staged then.
using StageImage = std::function<QString(std::size_t index, BatchWriter& writer)>;

// Runs stage for images 0 .. count - 1 on `jobs` threads, each taking the
// next image when it is free and confirming its outputs in groups (see
// BatchWriter): an image counts as done, in the report and the progress
// line, once its output is on disk under its name. Failures are reported on
// the console in the order of the images. Returns how many failed.
std::size_t correctInBatches(std::size_t count, int jobs, const StageImage& stage,
                             Console& console);
