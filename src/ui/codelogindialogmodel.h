#pragma once

#include "accountdialogmodel.h"

#include <QCoroTask>
#include <QString>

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
