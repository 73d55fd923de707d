/*
 * Fetches a code for adding a device and tracks the request as loading, showing the code or
 * failed. Opening resets the display, starts a session and launches the request; the answer is
 * used only if that session is still the one on screen.
 */
#include "adddevicedialogmodel.h"

#include "core/apperror.h"
#include "core/logging.h"
#include "profileviewmodel.h"
#include "service/accountapi.h"

#include <QPointer>

AddDeviceDialogModel::AddDeviceDialogModel(ProfileViewModel *profile)
    : AccountDialogModel(profile)
{
}

void AddDeviceDialogModel::setProgress(Progress progress, const QString &code)
{
    // Both values are set before the one signal they share, so the view never sees the new
    // progress with the old code.
    m_progress = progress;
    m_code = code;
    Q_EMIT progressChanged();
}

void AddDeviceDialogModel::open()
{
    // The reset precedes begin() so that the dialog does not appear with the last code, and
    // session() must be read after begin() to get the new number.
    setProgress(Loading, QString());
    begin();
    requestCode(session());
}

QCoro::Task<> AddDeviceDialogModel::requestCode(int session)
{
    AccountApi *api = m_profile->api();
    if (!api) {
        setProgress(Failed, QString());
        co_return;
    }
    // The dialog may be destroyed while the request is suspended, so this guard is tested before
    // any member is used.
    QPointer<AddDeviceDialogModel> self(this);
    std::optional<QString> code;
    try {
        code = AccountApi::addedDeviceCode(co_await api->addDevice());
    } catch (const std::exception &error) {
        // The failure is only logged here; `code` stays empty, which leads to Failed below.
        qCWarning(lcUi).noquote() << QStringLiteral("Add device request failed: ") + AppError::from(error).text();
    }
    // If session 1 is closed and session 2 opened before the first answer arrives, isCurrent(1) is
    // false and that answer is dropped.
    if (!self || !isCurrent(session))
        co_return;
    if (code)
        setProgress(ShowingCode, *code);
    else
        setProgress(Failed, QString());
}

void AddDeviceDialogModel::confirm()
{
    m_profile->reloadConfig();
    requestClose();
}
