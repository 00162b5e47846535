#pragma once

#include <QString>

#include <cstddef>
#include <functional>

namespace rowshift {

class BatchWriter;

// Writes the output of image `index` into writer (BatchWriter::stage).
// Returns an empty string when it is staged, else the reason, naming the
// file; nothing is staged then.
using StageImage = std::function<QString(std::size_t index, BatchWriter& writer)>;

// What a run of many images tells its caller as they are done. Each is
// called from the worker threads, but never two at once, so a front end can
// print from them as they are.
struct BatchReport {
    // The reason an image failed, in the order of the images: each as soon
    // as every image before it is done.
    std::function<void(const QString& problem)> failed;
    // How many of the images are done so far, after each one.
    std::function<void(std::size_t done, std::size_t count)> progress;
};

// Runs stage for images 0 .. count - 1 on `jobs` threads, each taking the
// next image when it is free and confirming its outputs in groups (see
// BatchWriter): an image counts as done, in the report and the progress,
// once its output is on disk under its name. Returns how many failed.
std::size_t correctInBatches(std::size_t count, int jobs, const StageImage& stage,
                             const BatchReport& report);

} // namespace rowshift
