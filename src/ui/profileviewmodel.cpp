/*
 * Computes what the profile screen shows from the shared configuration at each read, and runs the
 * reloads and device removals as coroutines. A configuration change is forwarded as one changed
 * signal, on which the views read the properties again. Requests need setService first; until then
 * they log and return. Since this object may be destroyed while an answer is awaited, the
 * coroutines hold a guarded pointer and test it before using members again.
 */
#include "profileviewmodel.h"

#include "core/apperror.h"
#include "core/appstate.h"
#include "core/dateformat.h"
#include "core/logging.h"
#include "noticecenter.h"
#include "service/accountapi.h"
#include "service/errormessage.h"
#include "service/serviceclient.h"
#include "service/subscription.h"
#include "singletoninstance.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QRegularExpression>

namespace {

// The calendar day of an ISO 8601 date-time: a value with a zone or an offset
// gives its day in UTC, one without gives the day as written. Never the local
// time zone's day.
std::optional<QDate> calendarDay(const QString &text)
{
    const auto moment = parseIsoDateTime(text);
    if (!moment)
        return std::nullopt;
    // A local time spec marks text written without a zone. So 2024-03-01T23:30:00 stays 1 March,
    // while 2024-03-01T23:30:00-02:00 is 01:30 UTC on the next day and gives 2 March.
    if (moment->timeSpec() == Qt::LocalTime)
        return moment->date();
    return moment->toUTC().date();
}

} // namespace

ProfileViewModel::ProfileViewModel(AppState *state, NoticeCenter *notices, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_notices(notices)
    , m_addDevice(std::make_unique<AddDeviceDialogModel>(this))
    , m_codeLogin(std::make_unique<CodeLoginDialogModel>(this))
    , m_emailLogin(std::make_unique<EmailLoginDialogModel>(this))
    , m_purchase(std::make_unique<PurchaseDialogModel>(this))
{
    connect(state, &AppState::configChanged, this, &ProfileViewModel::changed);
}

// Defined here because the header only forward-declares AccountApi, and destroying the unique_ptr
// to it needs the complete type.
ProfileViewModel::~ProfileViewModel() = default;

ProfileViewModel *ProfileViewModel::create(QQmlEngine *, QJSEngine *jsEngine)
{
    return SingletonInstance<ProfileViewModel>::forEngine(jsEngine);
}

void ProfileViewModel::registerInstance(ProfileViewModel *instance)
{
    SingletonInstance<ProfileViewModel>::set(instance);
}

void ProfileViewModel::setService(ServiceClient *service)
{
    m_service = service;
    // The old request object goes before the new service is looked at, so with a null service
    // api() returns null, which the email login checks before sending.
    m_api.reset();
    if (!service)
        return;
    m_api = std::make_unique<AccountApi>(service);
    m_api->setNoticeHandler([this](const QString &text) { showNotice(text); });
}

void ProfileViewModel::showNotice(const QString &text)
{
    if (m_notices)
        m_notices->showSnack(text);
}

bool ProfileViewModel::hasConfig() const
{
    return !m_state->config().isEmpty();
}

bool ProfileViewModel::isPurchased() const
{
    return m_state->isPurchased();
}

QString ProfileViewModel::badgeText() const
{
    return isPurchased() ? tr("Active") : tr("Expired");
}

QString ProfileViewModel::purchasedText(const ServiceConfig &config, const QString &localeName)
{
    const auto paidUntil = config.paidUntil();
    if (!paidUntil)
        return {};
    const auto day = calendarDay(*paidUntil);
    if (!day) {
        qCWarning(lcUi).noquote() << QStringLiteral("Unreadable paid_until: ") + *paidUntil;
        return {};
    }
    // The Russian medium date ends in " г." (year); the card leaves it off.
    // ICU writes the space before it as a narrow no-break space, older data
    // as a plain or a no-break one: all three go.
    static const QRegularExpression yearMark(QStringLiteral("[ \\x{00A0}\\x{202F}]г\\."));
    return DateFormat::mediumDate(*day, localeName).remove(yearMark);
}

QString ProfileViewModel::purchasedText() const
{
    return purchasedText(m_state->config(), m_state->localeName());
}

namespace {

int deviceLimitOf(const ServiceConfig &config)
{
    // Three devices are allowed when the configuration names no limit. canAddDevice and limitText
    // share this value, so the button and the sentence agree.
    return config.deviceLimit().value_or(3);
}

} // namespace

bool ProfileViewModel::canAddDevice() const
{
    const ServiceConfig &config = m_state->config();
    // Strictly less: with a limit of 3, two linked devices leave room for another and three do
    // not.
    return config.devices().size() < deviceLimitOf(config);
}

QString ProfileViewModel::limitText() const
{
    return tr("You can have %1 devices per subscription").arg(deviceLimitOf(m_state->config()));
}

bool ProfileViewModel::showLoginByCode() const
{
    return m_state->config().loginByCodeShown();
}

bool ProfileViewModel::showLoginByEmail() const
{
    return m_state->config().loginByEmailShown();
}

QString ProfileViewModel::lastSeenText(const QString &lastSeen, const QString &localeName)
{
    const auto day = calendarDay(lastSeen);
    // An entry without a readable time still says what the line is about.
    const QString date = day ? DateFormat::mediumDate(*day, localeName) : QStringLiteral("—");
    return tr("Last active") + QStringLiteral(": ") + date;
}

QVariantList ProfileViewModel::devices() const
{
    QVariantList rows;
    const QString thisDevice = m_state->deviceId();
    for (const LinkedDevice &device : m_state->config().devices()) {
        // The row of this device says so instead of giving a last active date.
        const bool isThisDevice = device.deviceId == thisDevice;
        rows.append(QVariantMap{
            {QStringLiteral("deviceId"), device.deviceId},
            {QStringLiteral("isThisDevice"), isThisDevice},
            {QStringLiteral("statusText"), isThisDevice ? tr("This device") : lastSeenText(device.lastSeen, m_state->localeName())},
        });
    }
    return rows;
}

void ProfileViewModel::setRefreshing(bool on)
{
    if (m_isRefreshing == on)
        return;
    m_isRefreshing = on;
    Q_EMIT isRefreshingChanged();
}

void ProfileViewModel::refresh()
{
    if (m_isRefreshing)
        return;
    // The returned task is dropped, but the coroutine starts at once and runs on without it. It
    // sets the refreshing flag before its first wait, so a second pull is already turned away
    // above.
    doRefresh(true);
}

void ProfileViewModel::refreshSubscription()
{
    reloadConfig();
}

QCoro::Task<bool> ProfileViewModel::reloadConfig()
{
    if (!m_service) {
        qCWarning(lcUi) << "No service to load the configuration from";
        co_return false;
    }
    // Taken before the wait, since this may be gone afterwards. The result is true only when the
    // load succeeded and the profile still exists.
    QPointer<ProfileViewModel> self(this);
    try {
        co_await m_service->loadConfig();
    } catch (const std::exception &error) {
        qCInfo(lcUi).noquote() << QStringLiteral("Config reload failed: ") + AppError::from(error).text();
        co_return false;
    }
    if (self)
        Q_EMIT self->changed();
    co_return bool(self);
}

QCoro::Task<> ProfileViewModel::doRefresh(bool showFailure)
{
    if (!m_service) {
        qCWarning(lcUi) << "No service to load the configuration from";
        co_return;
    }
    QPointer<ProfileViewModel> self(this);
    setRefreshing(true);
    // The failure is kept instead of handled in the catch block, so that both outcomes pass
    // through the same steps below: the refreshing flag is cleared and changed is sent before any
    // notice.
    std::optional<AppError> failure;
    try {
        co_await m_service->loadConfig();
    } catch (const std::exception &error) {
        failure = AppError::from(error);
    }
    if (!self)
        co_return;
    setRefreshing(false);
    Q_EMIT changed();
    if (failure && showFailure) {
        QString message = extractMessage(*failure, ErrorMessage::genericError());
        const int at = message.indexOf(QStringLiteral("Exception: "));
        // The marker is 11 characters long with its space. Only its first occurrence is cut and
        // text before it stays: "Load Exception: timed out" becomes "Load timed out".
        if (at >= 0)
            message.remove(at, 11);
        showNotice(message);
    }
}

void ProfileViewModel::copyDeviceId(const QString &deviceId)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(deviceId);
    showNotice(tr("ID copied to clipboard"));
}

void ProfileViewModel::askToRemove(const QString &deviceId)
{
    // Nothing is removed yet. The view asks the user and calls removeDevice on a yes.
    Q_EMIT removalConfirmationRequested(deviceId);
}

void ProfileViewModel::removeDevice(const QString &deviceId)
{
    doRemoveDevice(deviceId);
}

// The identifier is taken by value because the coroutine outlives the call: a reference could
// point at a destroyed string once the request has been awaited.
QCoro::Task<> ProfileViewModel::doRemoveDevice(QString deviceId)
{
    if (!m_api) {
        qCWarning(lcUi) << "No service to remove the device at";
        co_return;
    }
    QPointer<ProfileViewModel> self(this);
    int status = 0;
    try {
        status = (co_await m_api->removeDevice(deviceId)).status;
    } catch (const std::exception &error) {
        // No answer: the dialog stays open and says nothing.
        qCWarning(lcUi).noquote() << QStringLiteral("Device removal failed: ") + AppError::from(error).text();
        co_return;
    }
    if (!self)
        co_return;
    // Any status but 200 leaves the configuration and its rows as they were, and removalSucceeded
    // is not sent, so the dialog is not told to close.
    if (status != 200) {
        showNotice(tr("Failed to remove device"));
        co_return;
    }

    // The row goes at once; the reload below confirms it later.
    m_state->setConfig(m_state->config().withoutDevice(deviceId));
    showNotice(tr("Device removed"));
    // Not awaited, so the dialog can close without waiting for the network. If this reload fails,
    // that is only logged and the row stays removed in the local configuration.
    reloadConfig();
    Q_EMIT removalSucceeded(deviceId);
}
