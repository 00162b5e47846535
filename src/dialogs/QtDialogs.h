#pragma once

#include "dialogs/Dialogs.h"

class QWidget;

namespace rowshift {

// The real dialogs: QFileDialog and QMessageBox.
class QtDialogs : public Dialogs {
public:
    void setParent(QWidget* parent) { m_parent = parent; }

    QString openFileName(const QString& proposedName, const QString& filter) override;
    QString saveFileName(const QString& proposedName, const QString& filter) override;
    QStringList openFileNames(const QString& proposedName, const QString& filter) override;
    QString chooseItem(const QString& title, const QString& label,
                       const QStringList& items) override;
    void warning(const QString& title, const QString& text) override;

    // "bmp|*.bmp|" -> "bmp (*.bmp)"; pairs become one line each.
    static QString toQtFilter(const QString& filter);

private:
    QWidget* m_parent = nullptr;
};

} // namespace rowshift
