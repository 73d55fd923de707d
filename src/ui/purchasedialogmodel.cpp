/*
 * Holds the choices of one purchase and trades them for a payment link. open() fills the method
 * and device lists from the configuration and resets the selection; the choosers and
 * setMonthIndex() then move indexes, which doPurchase() turns into values when it sends the
 * request. The request is a coroutine, so the dialog may be closed, reopened or destroyed before
 * the link arrives.
 */
#include "purchasedialogmodel.h"

#include "core/appstate.h"
#include "core/logging.h"
#include "profileviewmodel.h"
#include "service/accountapi.h"
#include "service/errormessage.h"

#include <QDesktopServices>
#include <QPointer>

PurchaseDialogModel::PurchaseDialogModel(ProfileViewModel *profile)
    : AccountDialogModel(profile)
    , m_openUrl([](const QUrl &url) { QDesktopServices::openUrl(url); })
{
}

QVariantList PurchaseDialogModel::methods() const
{
    QVariantList list;
    for (const auto &[key, label] : m_methods)
        list.append(QVariantMap{{QStringLiteral("key"), key}, {QStringLiteral("label"), label}});
    return list;
}

QVariantList PurchaseDialogModel::deviceCounts() const
{
    QVariantList list;
    for (int count : m_deviceCounts)
        list.append(count);
    return list;
}

void PurchaseDialogModel::setMonthIndex(int index)
{
    // The index is kept within 0 to 17, so 20 becomes 17, which stands for 18 months.
    index = std::clamp(index, 0, monthCount() - 1);
    if (m_monthIndex == index)
        return;
    m_monthIndex = index;
    Q_EMIT monthIndexChanged();
}

QString PurchaseDialogModel::chosenMethod() const
{
    return m_methods.value(m_methodIndex).first;
}

int PurchaseDialogModel::chosenDeviceCount() const
{
    // An index outside the list, as with an empty list of counts, gives 3.
    return m_deviceCounts.value(m_deviceCountIndex, 3);
}

bool PurchaseDialogModel::open(double windowWidth, double windowHeight)
{
    const ServiceConfig &config = m_profile->state()->config();
    const auto methods = config.paymentMethods();
    if (methods.isEmpty()) {
        qCWarning(lcUi) << "No usable payment method in the configuration; the purchase dialog stays closed";
        m_profile->showNotice(tr("Payment is not available right now. Refresh the subscription and try again."));
        return false;
    }
    m_methods = methods;
    m_methodIndex = 0;
    m_deviceCounts = config.deviceLimits();
    const int current = config.deviceLimit().value_or(-1);
    // A limit that is not in the list makes indexOf() give -1, which max() turns into 0, the first
    // entry. With counts 1, 3, 5 and a limit of 3 the index is 1.
    m_deviceCountIndex = std::max(0, int(m_deviceCounts.indexOf(current)));
    m_wideWindow = windowWidth > windowHeight;
    Q_EMIT choicesChanged();
    setMonthIndex(2);
    begin();
    return true;
}

void PurchaseDialogModel::chooseMethod(int index)
{
    if (index < 0 || index >= m_methods.size() || index == m_methodIndex)
        return;
    m_methodIndex = index;
    Q_EMIT choicesChanged();
}

void PurchaseDialogModel::chooseDeviceCount(int index)
{
    if (index < 0 || index >= m_deviceCounts.size() || index == m_deviceCountIndex)
        return;
    m_deviceCountIndex = index;
    Q_EMIT choicesChanged();
}

void PurchaseDialogModel::purchase()
{
    // A QCoro task starts at once and runs on after its handle is dropped, so nothing waits here.
    doPurchase();
}

QCoro::Task<> PurchaseDialogModel::doPurchase()
{
    AccountApi *api = m_profile->api();
    if (!api || m_methods.isEmpty())
        co_return;
    QPointer<PurchaseDialogModel> self(this);
    // Taken before the wait, to tell afterwards whether the dialog is still in the opening that
    // asked.
    const int mySession = session();
    // The link is asked for with the choices of this moment; later changes
    // do not touch the running request.
    const std::optional<QString> link = co_await api->paymentLink(chosenMonths(), chosenMethod(), chosenDeviceCount());
    if (!self || !link)
        co_return; // the request has shown why
    const QUrl url(*link, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) || url.host().isEmpty()) {
        // Only a web page is opened: never a file, a program or a script.
        qCWarning(lcUi) << "Payment link is not a web address; not opened";
        m_profile->showNotice(ErrorMessage::genericError());
        co_return;
    }
    m_openUrl(url);
    // The link opens even if the session has changed; only the closing depends on it.
    if (isCurrent(mySession))
        requestClose();
}
