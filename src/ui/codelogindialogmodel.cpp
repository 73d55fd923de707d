/*
 * Sends a code typed by the user to join another device's subscription. Only status 200 closes the
 * dialog and goes on to the notice and configuration reload; on an empty code, a refusal or no
 * answer it stays open for another try.
 */
#include "codelogindialogmodel.h"

#include "core/apperror.h"
#include "core/logging.h"
#include "profileviewmodel.h"
#include "service/accountapi.h"

#include <QPointer>

CodeLoginDialogModel::CodeLoginDialogModel(ProfileViewModel *profile)
    : AccountDialogModel(profile)
{
}

void CodeLoginDialogModel::setCode(const QString &code)
{
    // Stopping on an equal value keeps a two-way binding with the input field from echoing
    // signals.
    if (m_code == code)
        return;
    m_code = code;
    Q_EMIT codeChanged();
}

void CodeLoginDialogModel::open()
{
    setCode(QString());
    begin();
}

void CodeLoginDialogModel::send()
{
    doSend();
}

QCoro::Task<> CodeLoginDialogModel::doSend()
{
    // A trimmed copy is taken, so " 1234 " is sent as "1234" and edits made during the request do
    // not affect it. Spaces alone count as empty.
    const QString code = m_code.trimmed();
    if (code.isEmpty()) {
        m_profile->showNotice(tr("Please enter the code"));
        co_return;
    }
    AccountApi *api = m_profile->api();
    if (!api)
        co_return;
    QPointer<CodeLoginDialogModel> self(this);
    // The dialog and the profile may each go away during the request, so both are guarded and
    // checked after it.
    QPointer<ProfileViewModel> profile(m_profile);
    int status = 0;
    try {
        status = (co_await api->joinDevice(code)).status;
    } catch (const std::exception &error) {
        // No answer: the dialog stays open and says nothing.
        qCWarning(lcUi).noquote() << QStringLiteral("Join request failed: ") + AppError::from(error).text();
        co_return;
    }
    if (!self || !profile)
        co_return;
    if (status != 200) {
        m_profile->showNotice(tr("Failed to join subscription"));
        co_return;
    }
    // Does nothing if the user has already dismissed the dialog; the notice and the reload follow
    // all the same.
    requestClose();
    co_await finishJoin(profile);
}
