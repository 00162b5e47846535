/*
 * Each file prompt starts from the last accepted name and uses the shared filter; a cancel keeps
 * the remembered name.
 */
#include "app/CommonDialog.h"

#include "dialogs/Dialogs.h"

namespace rowshift {

QString CommonDialog::remember(const QString& chosen) {
    if (!chosen.isEmpty())
        m_fileName = chosen;
    return chosen;
}

QString CommonDialog::showOpen() {
    return remember(m_dialogs.openFileName(m_fileName, m_filter));
}

QString CommonDialog::showSave() {
    return remember(m_dialogs.saveFileName(m_fileName, m_filter));
}

} // namespace rowshift
