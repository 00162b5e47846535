#pragma once

#include "dialogs/Dialogs.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace rowshift {

// Dialogs that answer from a script instead of waiting for a user. Every
// request is recorded, so tests can check what was asked.
class ScriptedDialogs : public Dialogs {
public:
    struct FileRequest {
        bool save;
        QString proposedName;
        QString filter;
    };
    struct Warning {
        QString title;
        QString text;
    };

    QStringList fileAnswers;           // next answers to file dialogs; empty string = cancel
    QStringList choiceAnswers;         // next answers to choices; empty string = cancel
    QList<QStringList> choiceRequests; // the items offered
    QList<FileRequest> fileRequests;
    QList<Warning> warnings;

    QString openFileName(const QString& proposedName, const QString& filter) override {
        fileRequests.append({false, proposedName, filter});
        return nextAnswer();
    }
    QString saveFileName(const QString& proposedName, const QString& filter) override {
        fileRequests.append({true, proposedName, filter});
        return nextAnswer();
    }
    QStringList openFileNames(const QString& proposedName, const QString& filter) override {
        // One answer holds the whole selection, separated by '\n'.
        const QString answer = openFileName(proposedName, filter);
        return answer.isEmpty() ? QStringList() : answer.split(QLatin1Char('\n'));
    }
    QString chooseItem(const QString&, const QString&, const QStringList& items) override {
        choiceRequests.append(items);
        return choiceAnswers.isEmpty() ? QString() : choiceAnswers.takeFirst();
    }
    void warning(const QString& title, const QString& text) override {
        warnings.append({title, text});
    }

private:
    QString nextAnswer() { return fileAnswers.isEmpty() ? QString() : fileAnswers.takeFirst(); }
};

} // namespace rowshift
