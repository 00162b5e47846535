/*
 * Each constructor step has its undo in the destructor: the constructor sets the range, stops bar
 * painting and pushes the wait cursor, and the destructor pops the cursor and re-enables painting.
 */
#include "app/BusyWork.h"

#include <QGuiApplication>
#include <QProgressBar>

namespace rowshift {

BusyWork::BusyWork(QProgressBar* bar, int maximum) : m_bar(bar) {
    m_bar->setRange(0, maximum);
    m_bar->setUpdatesEnabled(false);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

BusyWork::~BusyWork() {
    QGuiApplication::restoreOverrideCursor();
    m_bar->setUpdatesEnabled(true); // schedules one repaint
}

ProgressCallback BusyWork::progress() const {
    QProgressBar* bar = m_bar;
    // The lambda captures only the bar pointer, not this object, so it does not depend on the
    // BusyWork instance's address.
    return [bar](int value) { bar->setValue(value); };
}

} // namespace rowshift
