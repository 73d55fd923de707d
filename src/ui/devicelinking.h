#pragma once

#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <QString>

class ProfileViewModel;

// The state of one account dialog between its opening and its closing. A new
// opening starts a new session; answers that arrive for an older session no
// longer change what the dialog shows.
class AccountDialogModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Reached through Profile")
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY isOpenChanged)

public:
    explicit AccountDialogModel(ProfileViewModel *profile);

    bool isOpen() const { return m_isOpen; }
    // The view closed the dialog (a button, Escape or a click outside).
    Q_INVOKABLE void dismissed();

Q_SIGNALS:
    void isOpenChanged();
    // The view shows or closes the dialog.
    void opened();
    void closeRequested();

protected:
    // Starts a new session and asks the view to show the dialog.
    void begin();
    void requestClose();
    int session() const { return m_session; }
    bool isCurrent(int session) const { return m_isOpen && m_session == session; }

    ProfileViewModel *m_profile;

private:
    void setOpen(bool open);

    bool m_isOpen = false;
    int m_session = 0;
};

// "Add device": asks the service for a code as it opens and shows the
// request's progress in place.
class AddDeviceDialogModel : public AccountDialogModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Reached through Profile")
    Q_PROPERTY(Progress progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString code READ code NOTIFY progressChanged)

public:
    enum Progress { Loading, ShowingCode, Failed };
    Q_ENUM(Progress)

    explicit AddDeviceDialogModel(ProfileViewModel *profile);

    Progress progress() const { return m_progress; }
    QString code() const { return m_code; }

    Q_INVOKABLE void open();
    // "OK": reloads the configuration in the background and closes.
    Q_INVOKABLE void confirm();

    // The request of one opening, awaitable for tests.
    QCoro::Task<> requestCode(int session);

Q_SIGNALS:
    void progressChanged();

private:
    void setProgress(Progress progress, const QString &code);

    Progress m_progress = Loading;
    QString m_code;
};

// "Login by code": joins the subscription of another device by its code.
class CodeLoginDialogModel : public AccountDialogModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Reached through Profile")
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)

public:
    explicit CodeLoginDialogModel(ProfileViewModel *profile);

    QString code() const { return m_code; }
    void setCode(const QString &code);

    Q_INVOKABLE void open();
    Q_INVOKABLE void send();
    QCoro::Task<> doSend();

Q_SIGNALS:
    void codeChanged();

private:
    QString m_code;
};

// "Login by email", two steps in one dialog: the address gets a code mailed,
// then the code joins this device to that address's subscription.
class EmailLoginDialogModel : public AccountDialogModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Reached through Profile")
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
    Q_PROPERTY(bool codeSent READ codeSent NOTIFY codeSentChanged)

public:
    explicit EmailLoginDialogModel(ProfileViewModel *profile);

    QString email() const { return m_email; }
    void setEmail(const QString &email);
    QString code() const { return m_code; }
    void setCode(const QString &code);
    bool codeSent() const { return m_codeSent; }

    Q_INVOKABLE void open();
    // First step while no code was sent, second step after.
    Q_INVOKABLE void send();
    QCoro::Task<> doSend();

Q_SIGNALS:
    void emailChanged();
    void codeChanged();
    void codeSentChanged();
    // The code field has appeared and should take the keyboard focus.
    void codeFieldFocusRequested();

private:
    QString m_email;
    QString m_code;
    bool m_codeSent = false;
};

// After a successful join: the notice, then the reload that shows the new
// subscription on the profile.
QCoro::Task<> finishJoin(ProfileViewModel *profile);
