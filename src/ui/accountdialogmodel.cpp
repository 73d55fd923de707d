/*
 * Carries the open state and session number shared by the account dialogs, plus the last steps of
 * a successful join. A derived dialog calls begin() to open; work it starts keeps the session
 * number and checks it with isCurrent() before touching the dialog. Closing comes from the program
 * through requestClose() or from the view through dismissed().
 */
#include "accountdialogmodel.h"

#include "profileviewmodel.h"

#include <QCoreApplication>

namespace {

// A free function has no tr() of its own, so the translation context is named explicitly.
QString joinedText()
{
    return QCoreApplication::translate("DeviceLinking", "Successfully joined subscription");
}

} // namespace

AccountDialogModel::AccountDialogModel(ProfileViewModel *profile)
    : m_profile(profile)
{
}

void AccountDialogModel::setOpen(bool open)
{
    if (m_isOpen == open)
        return;
    m_isOpen = open;
    Q_EMIT isOpenChanged();
}

void AccountDialogModel::begin()
{
    // The number changes before any signal goes out, so handlers already see the new session.
    // Opening an open dialog also starts a new session and emits opened() again, though
    // isOpenChanged() stays silent.
    ++m_session;
    setOpen(true);
    Q_EMIT opened();
}

void AccountDialogModel::requestClose()
{
    if (!m_isOpen)
        return;
    // The flag is cleared first, so a view that answers closeRequested() with dismissed() finds
    // nothing left to change.
    setOpen(false);
    Q_EMIT closeRequested();
}

void AccountDialogModel::dismissed()
{
    setOpen(false);
}

QCoro::Task<> finishJoin(ProfileViewModel *profile)
{
    profile->showNotice(joinedText());
    co_await profile->reloadConfig();
}
