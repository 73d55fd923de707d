#pragma once

#include "accountdialogmodel.h"

#include <QCoroTask>
#include <QString>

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
