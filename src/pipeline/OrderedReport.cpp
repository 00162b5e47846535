/*
 * Records each image's outcome under a mutex and reports failures in input order: a cursor moves
 * over consecutive finished images, passing each non-empty problem to failed. Progress counts
 * every finish, whatever its order.
 */
#include "pipeline/OrderedReport.h"

namespace rowshift {

OrderedReport::OrderedReport(const BatchReport& report, std::size_t count)
    : m_report(report), m_outcomes(count) {}

void OrderedReport::finish(std::size_t index, const QString& problem) {
    const QMutexLocker lock(&m_mutex);
    m_outcomes[index] = problem;
    ++m_done;
    while (m_nextToReport < m_outcomes.size() && m_outcomes[m_nextToReport]) {
        if (const QString& reported = *m_outcomes[m_nextToReport]; !reported.isEmpty()) {
            if (m_report.failed)
                m_report.failed(reported);
            ++m_failed;
        }
        // The optional is left set, so the cursor still sees this image as done.
        m_outcomes[m_nextToReport] = QString(); // keep only whether it is done
        ++m_nextToReport;
    }
    if (m_report.progress)
        m_report.progress(m_done, m_outcomes.size());
}

std::size_t OrderedReport::failedCount() {
    const QMutexLocker lock(&m_mutex);
    return m_failed;
}

} // namespace rowshift
