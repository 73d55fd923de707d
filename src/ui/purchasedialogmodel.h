#pragma once

#include "accountdialogmodel.h"

#include <QList>
#include <QStringList>
#include <QUrl>
#include <QVariantList>

#include <functional>

// The purchase dialog: a payment method, a number of devices and a number of
// months, then a payment link from the service, opened in the browser. Its
// choices are set from the configuration at each opening.
class PurchaseDialogModel : public AccountDialogModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Reached through Profile")
    // {key, label} per offered method, in the configuration's order.
    Q_PROPERTY(QVariantList methods READ methods NOTIFY choicesChanged)
    Q_PROPERTY(bool showMethods READ showMethods NOTIFY choicesChanged)
    Q_PROPERTY(int methodIndex READ methodIndex NOTIFY choicesChanged)
    Q_PROPERTY(QVariantList deviceCounts READ deviceCounts NOTIFY choicesChanged)
    Q_PROPERTY(bool showDeviceCounts READ showDeviceCounts NOTIFY choicesChanged)
    Q_PROPERTY(int deviceCountIndex READ deviceCountIndex NOTIFY choicesChanged)
    // The wheel: entries 0 to 17 stand for 1 to 18 months.
    Q_PROPERTY(int monthCount READ monthCount CONSTANT)
    Q_PROPERTY(int monthIndex READ monthIndex WRITE setMonthIndex NOTIFY monthIndexChanged)
    Q_PROPERTY(int wheelHeight READ wheelHeight NOTIFY choicesChanged)

public:
    explicit PurchaseDialogModel(ProfileViewModel *profile);

    QVariantList methods() const;
    bool showMethods() const { return m_methods.size() > 1; }
    int methodIndex() const { return m_methodIndex; }
    QVariantList deviceCounts() const;
    bool showDeviceCounts() const { return m_deviceCounts.size() > 1; }
    int deviceCountIndex() const { return m_deviceCountIndex; }
    int monthCount() const { return 18; }
    int monthIndex() const { return m_monthIndex; }
    void setMonthIndex(int index);
    int wheelHeight() const { return m_wideWindow ? 80 : 160; }

    QString chosenMethod() const;
    int chosenDeviceCount() const;
    int chosenMonths() const { return m_monthIndex + 1; }

    // Opens the dialog for a window of this size. Without a usable payment
    // method the dialog stays closed and a notice says payment is not
    // available; returns whether it opened.
    Q_INVOKABLE bool open(double windowWidth, double windowHeight);
    Q_INVOKABLE void chooseMethod(int index);
    Q_INVOKABLE void chooseDeviceCount(int index);
    // "Purchase": asks for the payment link with the current choices.
    Q_INVOKABLE void purchase();
    QCoro::Task<> doPurchase();

    // How a link is opened; the desktop's browser unless a test sets another.
    void setUrlOpener(std::function<void(const QUrl &)> opener) { m_openUrl = std::move(opener); }

Q_SIGNALS:
    void choicesChanged();
    void monthIndexChanged();

private:
    QList<std::pair<QString, QString>> m_methods;
    QList<int> m_deviceCounts;
    int m_methodIndex = 0;
    int m_deviceCountIndex = 0;
    int m_monthIndex = 2;
    bool m_wideWindow = false;
    std::function<void(const QUrl &)> m_openUrl;
};
