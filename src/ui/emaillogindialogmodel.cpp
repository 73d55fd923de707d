/*
 * Runs a login in which the same send action asks for a mailed code at first and checks the typed
 * code once one was sent. Opening clears the fields and returns to the first step before the
 * session begins; each step then awaits the service and checks that the dialog still exists before
 * touching it.
 */
#include "emaillogindialogmodel.h"

#include "profileviewmodel.h"
#include "service/accountapi.h"

#include <QPointer>

EmailLoginDialogModel::EmailLoginDialogModel(ProfileViewModel *profile)
    : AccountDialogModel(profile)
{
}

void EmailLoginDialogModel::setEmail(const QString &email)
{
    if (m_email == email)
        return;
    m_email = email;
    Q_EMIT emailChanged();
}

void EmailLoginDialogModel::setCode(const QString &code)
{
    if (m_code == code)
        return;
    m_code = code;
    Q_EMIT codeChanged();
}

void EmailLoginDialogModel::open()
{
    setEmail(QString());
    setCode(QString());
    if (m_codeSent) {
        m_codeSent = false;
        Q_EMIT codeSentChanged();
    }
    begin();
}

void EmailLoginDialogModel::send()
{
    doSend();
}

QCoro::Task<> EmailLoginDialogModel::doSend()
{
    AccountApi *api = m_profile->api();
    QPointer<EmailLoginDialogModel> self(this);
    QPointer<ProfileViewModel> profile(m_profile);
    // The session is noted before the wait. If the dialog is reopened meanwhile, say session 4
    // became 5, the late answer fails isCurrent and the new opening stays at its first step.
    const int mySession = session();

    if (!m_codeSent) {
        if (!api)
            co_return;
        // An empty address sends nothing and says nothing; a refusal or a
        // missing answer has been shown by the request itself.
        const std::optional<bool> sent = co_await api->sendCode(m_email);
        // Only a definite true moves on; false and no value both stay here. The m_codeSent test
        // drops the second answer after a double press.
        if (!self || !isCurrent(mySession) || sent != std::optional<bool>(true) || m_codeSent)
            co_return;
        m_codeSent = true;
        Q_EMIT codeSentChanged();
        Q_EMIT codeFieldFocusRequested();
        co_return;
    }

    if (!api)
        co_return;
    const std::optional<bool> verified = co_await api->verifyCode(m_email, m_code);
    if (!self || !profile || !verified)
        co_return; // no answer: the request has shown the failure
    if (!*verified) {
        m_profile->showNotice(AccountApi::invalidCodeText());
        co_return;
    }
    requestClose();
    co_await finishJoin(profile);
}
