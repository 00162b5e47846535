/*
 * Shows the real modal dialogs, parented to the widget given to setParent, or to none until it is
 * called. Each file picker turns the program's "|" filter notation into Qt's through toQtFilter,
 * and the item chooser turns a cancel into an empty string.
 */
#include "dialogs/QtDialogs.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QStringList>

namespace rowshift {

QString QtDialogs::toQtFilter(const QString& filter) {
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList lines;
    // Parts are taken two at a time, and an odd part left over is dropped: "bmp|*.bmp|" splits
    // into "bmp", "*.bmp" and "", which gives one pair.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        // Semicolons between patterns become spaces, which is how Qt separates the patterns of one
        // filter.
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        if (!parts[i].isEmpty() || !patterns.isEmpty())
            lines << QStringLiteral("%1 (%2)").arg(parts[i], patterns);
    }
    // Qt separates filters with ";;". An empty filter gives an empty string.
    return lines.join(QStringLiteral(";;"));
}

QString QtDialogs::openFileName(const QString& proposedName, const QString& filter) {
    return QFileDialog::getOpenFileName(m_parent, QString(), proposedName, toQtFilter(filter));
}

QString QtDialogs::saveFileName(const QString& proposedName, const QString& filter) {
    return QFileDialog::getSaveFileName(m_parent, QString(), proposedName, toQtFilter(filter));
}

void QtDialogs::warning(const QString& title, const QString& text) {
    QMessageBox::warning(m_parent, title, text, QMessageBox::Ok);
}

QStringList QtDialogs::openFileNames(const QString& proposedName, const QString& filter) {
    return QFileDialog::getOpenFileNames(m_parent, QString(), proposedName, toQtFilter(filter));
}

QString QtDialogs::chooseItem(const QString& title, const QString& label,
                              const QStringList& items) {
    bool ok = false;
    // The first item is preselected and cannot be edited. A cancel leaves ok false, so the caller
    // gets an empty string.
    const QString item = QInputDialog::getItem(m_parent, title, label, items, 0, false, &ok);
    return ok ? item : QString();
}

} // namespace rowshift
