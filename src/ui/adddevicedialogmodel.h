#pragma once

#include "accountdialogmodel.h"

#include <QCoroTask>
#include <QString>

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
