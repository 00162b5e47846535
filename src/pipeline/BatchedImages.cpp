/*
 * Spreads the images over a pool of threads, the calling thread among them. Each thread pulls
 * indices from one shared atomic counter and stages outputs into its own BatchWriter, confirming
 * them in groups bounded by a count and by staged bytes. All threads share one OrderedReport.
 */
#include "pipeline/BatchedImages.h"

#include "io/BatchWriter.h"
#include "pipeline/OrderedReport.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace rowshift {

namespace {

// Each thread holds the files of its group open until they are confirmed;
// many threads share the groups' worth of descriptors a process may hold.
std::size_t groupSizeFor(std::size_t threads) {
    constexpr std::size_t OpenFilesForAll = 512;
    // With 512 descriptors shared, 8 threads get at most 64 each, or BatchGroupSize if that is
    // smaller; 1000 threads would get 0, which is raised to 1.
    return std::clamp<std::size_t>(OpenFilesForAll / threads, 1, BatchGroupSize);
}

} // namespace

std::size_t correctInBatches(std::size_t count, int jobs, const StageImage& stage,
                             const BatchReport& batchReport) {
    OrderedReport report(batchReport, count);
    const std::size_t threadCount = std::max<std::size_t>(1, std::min(count, std::size_t(jobs)));
    const std::size_t groupSize = groupSizeFor(threadCount);
    std::atomic<std::size_t> next = 0;
    auto work = [&] {
        BatchWriter writer;
        std::vector<std::size_t> staged;
        auto confirm = [&] {
            const std::vector<QString> problems = writer.commit();
            // The problems from commit are read by position, one per staged index, in the order
            // the images were staged.
            for (std::size_t k = 0; k < staged.size(); ++k)
                report.finish(staged[k], problems[k]);
            staged.clear();
        };
        for (std::size_t i = next++; i < count; i = next++) {
            if (const QString problem = stage(i, writer); !problem.isEmpty()) {
                report.finish(i, problem);
                continue;
            }
            staged.push_back(i);
            if (staged.size() >= groupSize || writer.stagedBytes() >= BatchGroupBytes)
                confirm();
        }
        // Confirms the last group, left when the counter runs past count.
        confirm();
    };
    std::vector<std::thread> threads;
    for (std::size_t t = 1; t < threadCount; ++t)
        threads.emplace_back(work);
    work();
    for (std::thread& thread : threads)
        thread.join();
    return report.failedCount();
}

} // namespace rowshift
