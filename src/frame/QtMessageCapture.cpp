#include "frame/QtMessageCapture.h"

#include <QtGlobal>

#include <mutex>

namespace rowshift {

namespace {

QtMessageHandler passedOn = nullptr;
thread_local QtMessageCapture* capturing = nullptr;

} // namespace

void keepOrPass(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (capturing && type != QtFatalMsg) {
        capturing->m_messages.append(message);
        return;
    }
    passedOn(type, context, message);
}

QtMessageCapture::QtMessageCapture() : m_outer(capturing) {
    // Installed once, on first use, in front of whatever handler was there
    // (Qt's default one, or a test framework's).
    static std::once_flag installed;
    std::call_once(installed, [] { passedOn = qInstallMessageHandler(keepOrPass); });
    capturing = this;
}

QtMessageCapture::~QtMessageCapture() {
    capturing = m_outer;
}

} // namespace rowshift
