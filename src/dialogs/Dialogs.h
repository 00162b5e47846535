#pragma once

#include <QString>
#include <QStringList>

namespace rowshift {

// The modal dialogs the window needs, behind an interface so that tests can
// script them and never block. Filters use the program's own notation:
// pairs of description and pattern separated by "|", e.g. "bmp|*.bmp|";
// an empty filter lists every file.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    // The chosen file name, or an empty string when the user cancels.
    virtual QString openFileName(const QString& proposedName, const QString& filter) = 0;
    virtual QString saveFileName(const QString& proposedName, const QString& filter) = 0;
    // Several files at once (a series of frames); empty when cancelled. A
    // dialog that can only pick one answers with that one.
    virtual QStringList openFileNames(const QString& proposedName, const QString& filter) {
        const QString name = openFileName(proposedName, filter);
        return name.isEmpty() ? QStringList() : QStringList{name};
    }
    // One of `items` (e.g. the datasets of a file), or an empty string when
    // the user cancels. Dialogs that cannot ask cancel.
    virtual QString chooseItem(const QString& title, const QString& label,
                               const QStringList& items) {
        Q_UNUSED(title);
        Q_UNUSED(label);
        Q_UNUSED(items);
        return {};
    }

    // A warning box with an OK button; returns when the user has closed it.
    virtual void warning(const QString& title, const QString& text) = 0;
};

} // namespace rowshift
