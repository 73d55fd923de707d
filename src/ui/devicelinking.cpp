/*
 * Runs the account dialogs: showing a code for another device, joining by such a code, and joining
 * by e-mail. Each opening resets the dialog's own fields and then calls begin(), which starts a
 * session and tells the view to show the dialog. The requests are coroutines on the profile's
 * AccountApi, and after a wait they check that the dialog object still exists before touching its
 * state. A successful join closes the dialog and ends in finishJoin.
 */
#include "devicelinking.h"

#include "core/apperror.h"
#include "core/logging.h"
#include "profileviewmodel.h"
#include "service/accountapi.h"

#include <QCoreApplication>
#include <QPointer>

namespace {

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

// The session number grows with each opening, so a late answer fails isCurrent even if the dialog
// is open again: opened as session 1, closed and reopened as session 2, an answer for 1 is
// dropped.
void AccountDialogModel::begin()
{
    ++m_session;
    setOpen(true);
    Q_EMIT opened();
}

// Closes from the program's side. The state is cleared before the view is asked to close, so a
// dismissed() sent in reply finds nothing left to change.
void AccountDialogModel::requestClose()
{
    if (!m_isOpen)
        return;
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

// ---- Add device

AddDeviceDialogModel::AddDeviceDialogModel(ProfileViewModel *profile)
    : AccountDialogModel(profile)
{
}

void AddDeviceDialogModel::setProgress(Progress progress, const QString &code)
{
    m_progress = progress;
    m_code = code;
    Q_EMIT progressChanged();
}

void AddDeviceDialogModel::open()
{
    setProgress(Loading, QString());
    begin();
    // Not awaited, so open() returns at once. It must follow begin(), which raises the session
    // number passed here.
    requestCode(session());
}

QCoro::Task<> AddDeviceDialogModel::requestCode(int session)
{
    AccountApi *api = m_profile->api();
    if (!api) {
        setProgress(Failed, QString());
        co_return;
    }
    // The dialog may be destroyed during the wait; this guard turns null then, while `this` would
    // dangle.
    QPointer<AddDeviceDialogModel> self(this);
    // Stays empty when the request throws, which leads to Failed below.
    std::optional<QString> code;
    try {
        code = AccountApi::addedDeviceCode(co_await api->addDevice());
    } catch (const std::exception &error) {
        qCWarning(lcUi).noquote() << QStringLiteral("Add device request failed: ") + AppError::from(error).text();
    }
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

// ---- Login by code

CodeLoginDialogModel::CodeLoginDialogModel(ProfileViewModel *profile)
    : AccountDialogModel(profile)
{
}

void CodeLoginDialogModel::setCode(const QString &code)
{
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
    const QString code = m_code.trimmed();
    if (code.isEmpty()) {
        m_profile->showNotice(tr("Please enter the code"));
        co_return;
    }
    AccountApi *api = m_profile->api();
    if (!api)
        co_return;
    QPointer<CodeLoginDialogModel> self(this);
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
    // Any status but 200 leaves the dialog open with its code, ready for another try.
    if (status != 200) {
        m_profile->showNotice(tr("Failed to join subscription"));
        co_return;
    }
    // Does nothing if the user closed the dialog during the request; the notice and the reload
    // still follow.
    requestClose();
    co_await finishJoin(profile);
}

// ---- Login by e-mail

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
    // Back to the address step, since send() chooses its step by this flag.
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
    // Taken before the first wait, so that the answer can be matched to the opening that asked for
    // it.
    const int mySession = session();

    if (!m_codeSent) {
        if (!api)
            co_return;
        // An empty address sends nothing and says nothing; a refusal or a
        // missing answer has been shown by the request itself.
        const std::optional<bool> sent = co_await api->sendCode(m_email);
        // Only an explicit true moves on; an empty result and false both stay at the address step.
        // The flag is tested again because another send() may have completed during the wait, and
        // the step must be announced once.
        if (!self || !isCurrent(mySession) || sent != std::optional<bool>(true) || m_codeSent)
            co_return;
        m_codeSent = true;
        // Announced before the focus request, so that the code field can appear before it is told
        // to take the focus.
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
        // The dialog stays open at the code step, so another code can be entered without a new
        // mail.
        m_profile->showNotice(AccountApi::invalidCodeText());
        co_return;
    }
    requestClose();
    co_await finishJoin(profile);
}
