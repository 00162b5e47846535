#pragma once

#include "pipeline/BatchedImages.h"

#include <QMutex>
#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

namespace rowshift {

// Collects the outcome of each image from the worker threads and hands the
// failures on in the order the images were given, each as soon as every
// image before it is done, with the count of images done after each one.
class OrderedReport {
public:
    OrderedReport(const BatchReport& report, std::size_t count);

    // problem is empty when the image was corrected.
    void finish(std::size_t index, const QString& problem);

    // The number of images that failed so far.
    std::size_t failedCount();

private:
    const BatchReport& m_report;
    QMutex m_mutex;
    std::vector<std::optional<QString>> m_outcomes;
    std::size_t m_nextToReport = 0;
    std::size_t m_done = 0;
    std::size_t m_failed = 0;
};

} // namespace rowshift
