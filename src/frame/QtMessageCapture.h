#pragma once

#include <QStringList>

namespace rowshift {

// While one of these lives, the Qt messages (warnings from the image
// plugins, say) that its thread emits are kept in it instead of reaching
// standard error; other threads' messages pass on as before. Fatal messages
// always pass on.
class QtMessageCapture {
public:
    QtMessageCapture();
    ~QtMessageCapture();
    QtMessageCapture(const QtMessageCapture&) = delete;
    QtMessageCapture& operator=(const QtMessageCapture&) = delete;

    const QStringList& messages() const { return m_messages; }

private:
    friend void keepOrPass(QtMsgType, const QMessageLogContext&, const QString&);
    QStringList m_messages;
    QtMessageCapture* m_outer = nullptr;
};

} // namespace rowshift
