/*
 * Holds the accounts, devices, orders and codes of a demo service and builds the client's JSON
 * configuration from them. A device id first met by device() gets keys, an address and a trial
 * account of its own, so the other methods can count on all three. The link between the two is
 * stored on both sides, as the device's accountId and in the account's device list, and
 * moveDevice() keeps them in step. Joining by code, logging in by e-mail and removing a device all
 * end there. Payment goes through createOrder() and then payOrder(), which alone changes the
 * account.
 */
#include "demoaccounts.h"

#include <QRandomGenerator>

namespace {

struct Region {
    const char *key;
    const char *english;
    const char *russian;
    const char *endpoint;
};

// Documentation addresses (TEST-NET-3): the demo never names a real server.
// "eu" names no country, so the client shows it without a flag.
const Region regionTable[] = {
    {"de", "Germany", "Германия", "203.0.113.20:51820"},
    {"nl", "Netherlands", "Нидерланды", "203.0.113.10:51820"},
    {"fi", "Finland", "Финляндия", "203.0.113.30:51820"},
    {"us", "USA", "США", "203.0.113.50:51820"},
    {"eu", "Europe, fastest", "Европа, быстрейший", "203.0.113.60:51820"},
};
// Has to be one of the keys in the table above: configFor() relies on finding it when the
// requested region is unknown.
const char *const autoTarget = "nl";

std::string text(const QString &value)
{
    return value.toStdString();
}

// Converting to UTC first makes the text end in Z, so it does not depend on the time zone of the
// machine.
std::string isoTime(const QDateTime &time)
{
    return text(time.toUTC().toString(Qt::ISODate));
}

} // namespace

DemoAccounts::DemoAccounts()
    : m_now([] { return QDateTime::currentDateTimeUtc(); })
    , m_serverPublicKey(randomKey())
{
    // Two devices on a limit of three leave one place free, so one more device can join before the
    // limit is reached.
    Account &demo = addAccount(QStringLiteral("demo@tovra.example"), 30, 3,
                               {QStringLiteral("win_0A1B2C3D4E5F60718293A4B5C6D7E8F9"), QStringLiteral("linux_5e0c7a1f9b2d4c6e8a0b1c2d3e4f5a6b")});
    // device() stamped them with the current time on creation; this moves them into the past.
    for (const QString &id : std::as_const(demo.devices))
        m_devices[id].lastSeen = now().addDays(-2);
    m_joinCodes.insert(demoJoinCode(), demo.id);
}

// Puts the given device on a shared account with two others, three of five places. The account has
// no e-mail address, so it can be reached only through its devices or a join code. A device that
// already had an account is moved away from it.
void DemoAccounts::seedHousehold(const QString &deviceId)
{
    const QString laptop = QStringLiteral("win_7C3E9A1F5B2D4E6A8C0B1D2F3A4B5C6D");
    const QString desktop = QStringLiteral("linux_a4f1c9e27b3d4f5a9e8c7b6a5d4c3b2a");
    Account &family = addAccount(QString(), 45, 5, {laptop, desktop, deviceId});
    m_devices[laptop].lastSeen = now().addDays(-3);
    m_devices[desktop].lastSeen = now().addDays(-12);
    Q_UNUSED(family);
}

QString DemoAccounts::randomKey() const
{
    QByteArray bytes(32, Qt::Uninitialized);
    // The count is in 32-bit words: 32 bytes are 8 of them, and Base64 makes 44 characters. A size
    // that is not a multiple of 4 would leave the last bytes unset.
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(bytes.toBase64());
}

DemoAccounts::Account &DemoAccounts::newAccount(const QString &email, const QDateTime &paidUntil, int deviceLimit)
{
    Account account;
    account.id = QStringLiteral("acc-%1").arg(m_nextAccount++);
    // Stored in the same trimmed, lower-case form that accountByEmail() searches for; otherwise a
    // stored address could never match.
    account.email = email.trimmed().toLower();
    account.paidUntil = paidUntil;
    account.deviceLimit = deviceLimit;
    // Returns a reference to the stored entry, not to the local object.
    return m_accounts[account.id] = account;
}

DemoAccounts::Account &DemoAccounts::addAccount(const QString &email, int paidDays, int deviceLimit, const QStringList &devices)
{
    // Keeps the id and not the reference, because the loop adds and erases accounts: each new
    // device first gets a trial account, which disappears when the device is moved here.
    const QString id = newAccount(email, now().addDays(paidDays), deviceLimit).id;
    for (const QString &deviceId : devices) {
        // Must come before the move, which would otherwise create an entry without keys or an
        // address.
        device(deviceId);
        moveDevice(deviceId, id);
    }
    return m_accounts[id];
}

// Finds the device or creates it, so a mere lookup can add both a device and an account.
DemoAccounts::Device &DemoAccounts::device(const QString &deviceId)
{
    auto it = m_devices.find(deviceId);
    if (it != m_devices.end())
        return *it;
    Device device;
    device.deviceId = deviceId;
    device.lastSeen = now();
    device.privateKey = randomKey();
    const int n = m_nextAddress++;
    device.address = QStringLiteral("10.66.%1.%2/32").arg(n / 256).arg(n % 256);
    Account &own = newAccount(QString(), now().addDays(m_trialDays), 3);
    device.accountId = own.id;
    // Both sides of the link are set by hand, since moveDevice() needs a device that is already
    // stored.
    own.devices.append(deviceId);
    return m_devices[deviceId] = device;
}

DemoAccounts::Account &DemoAccounts::accountOf(const QString &deviceId)
{
    return m_accounts[device(deviceId).accountId];
}

// Returns a copy, so changes to it do not reach the stored account. Accounts without an address
// are skipped, so an empty search text finds nothing.
std::optional<DemoAccounts::Account> DemoAccounts::accountByEmail(const QString &email) const
{
    const QString wanted = email.trimmed().toLower();
    for (const Account &account : m_accounts) {
        if (!account.email.isEmpty() && account.email == wanted)
            return account;
    }
    return std::nullopt;
}

void DemoAccounts::moveDevice(const QString &deviceId, const QString &accountId)
{
    // Expects a known device and an existing account, because both lookups would silently create a
    // blank entry.
    Device &moved = m_devices[deviceId];
    // Without this return, moving the only device of an account without e-mail to that same
    // account would erase the account and bring it back blank.
    if (moved.accountId == accountId)
        return;
    auto old = m_accounts.find(moved.accountId);
    if (old != m_accounts.end()) {
        // Accounts with an e-mail address stay even without devices, since a login by code can
        // still reach them.
        old->devices.removeAll(deviceId);
        // An account nobody can reach any more goes away.
        if (old->devices.isEmpty() && old->email.isEmpty())
            m_accounts.erase(old);
    }
    moved.accountId = accountId;
    m_accounts[accountId].devices.append(deviceId);
}

QString DemoAccounts::makeJoinCode(const QString &deviceId)
{
    const QString accountId = accountOf(deviceId).id;
    QString code;
    do {
        // Gives 0 to 999999 padded to six digits, so 42 becomes 000042. The loop draws again while
        // the code is still in use.
        code = QStringLiteral("%1").arg(QRandomGenerator::global()->bounded(1000000), 6, 10, QLatin1Char('0'));
    } while (m_joinCodes.contains(code));
    m_joinCodes.insert(code, accountId);
    return code;
}

DemoAccounts::Result DemoAccounts::join(const QString &deviceId, const QString &code)
{
    const auto it = m_joinCodes.constFind(code);
    // The second check covers a code that outlived its account, which can vanish when its last
    // device moves away.
    if (it == m_joinCodes.cend() || !m_accounts.contains(*it))
        return Result::NotFound;
    // Copied because the entry that the iterator points to may be removed below.
    const QString accountId = *it;
    Account &target = m_accounts[accountId];
    device(deviceId);
    // A device that is already on the account passes even when the account is full. The return
    // comes before the code is removed, so the code can be used again once a place is free.
    if (!target.devices.contains(deviceId) && target.devices.size() >= target.deviceLimit)
        return Result::LimitReached;
    // Other codes work once; the demo code stays valid.
    if (code != demoJoinCode())
        m_joinCodes.remove(code);
    moveDevice(deviceId, accountId);
    return Result::Ok;
}

DemoAccounts::Result DemoAccounts::remove(const QString &deviceId, const QString &deviceToRemove)
{
    // Only devices on the caller's own account can be removed, and the caller may name itself.
    if (!accountOf(deviceId).devices.contains(deviceToRemove))
        return Result::NotFound;
    // The removed device keeps working on an account of its own whose
    // subscription has run out.
    const QString fresh = newAccount(QString(), now().addSecs(-1), 3).id;
    // If this was the last device of an account without e-mail, that account is erased as well.
    moveDevice(deviceToRemove, fresh);
    return Result::Ok;
}

std::optional<QString> DemoAccounts::issueEmailCode(const QString &email)
{
    // An address without an account gets no code, so a login never creates an account.
    if (!accountByEmail(email))
        return std::nullopt;
    m_emailCodes.insert(email.trimmed().toLower(), m_emailCode);
    return m_emailCode;
}

DemoAccounts::Result DemoAccounts::verifyEmailCode(const QString &email, const QString &code, const QString &deviceId)
{
    const QString key = email.trimmed().toLower();
    const QString issued = m_emailCodes.value(key);
    const auto account = accountByEmail(key);
    // A missing entry reads as an empty text, so without the first check an empty code would match
    // when none was issued.
    if (issued.isEmpty() || code != issued || !account)
        return Result::NotAllowed;
    device(deviceId);
    // The account is a copy made before device() ran. That is still accurate, because a newly
    // created device only adds an account of its own.
    if (!account->devices.contains(deviceId) && account->devices.size() >= account->deviceLimit)
        return Result::LimitReached;
    // Used up only on success: a wrong code or a full account leaves it valid for another try.
    m_emailCodes.remove(key);
    moveDevice(deviceId, account->id);
    return Result::Ok;
}

QString DemoAccounts::createOrder(const QString &deviceId, int months, const QString &method, int deviceLimit)
{
    // Makes sure that the device exists. The account itself stays unchanged until the order is
    // paid.
    device(deviceId);
    const QString id = QStringLiteral("ord-%1").arg(m_nextOrder++);
    m_orders.insert(id, Order{deviceId, months, method, deviceLimit, false});
    return id;
}

std::optional<DemoAccounts::Order> DemoAccounts::order(const QString &id) const
{
    const auto it = m_orders.constFind(id);
    if (it == m_orders.cend())
        return std::nullopt;
    return *it;
}

bool DemoAccounts::payOrder(const QString &id)
{
    auto it = m_orders.find(id);
    // A paid order is refused, so paying twice does not extend the subscription twice.
    if (it == m_orders.end() || it->paid)
        return false;
    // The account is looked up at payment, so if the device has moved since ordering, its present
    // account gets the time.
    Account &account = accountOf(it->deviceId);
    // Remaining time is kept: with ten days left, the new months start after those ten days, and
    // an expired account starts from now.
    const QDateTime from = std::max(now(), account.paidUntil);
    account.paidUntil = from.addMonths(it->months);
    // Replaces the limit and does not add to it. A lower limit removes no devices, it only keeps
    // further ones from joining.
    account.deviceLimit = it->deviceLimit;
    it->paid = true;
    return true;
}

const QList<int> &DemoAccounts::deviceLimits()
{
    static const QList<int> limits = {3, 5};
    return limits;
}

DemoAccounts::Json DemoAccounts::regions(bool russian) const
{
    Json result = Json::object();
    // This entry holds the key of another region, while the entries after it hold names to
    // display.
    result["auto"] = autoTarget;
    for (const Region &region : regionTable)
        result[region.key] = russian ? region.russian : region.english;
    return result;
}

DemoAccounts::Json DemoAccounts::paymentMethods(bool russian) const
{
    Json result = Json::object();
    result["card"] = russian ? "Банковская карта" : "Bank card";
    result["sbp"] = russian ? "СБП" : "Faster Payments (SBP)";
    return result;
}

DemoAccounts::Json DemoAccounts::configFor(const QString &deviceId, const QString &region, const QString &locale)
{
    Device &self = device(deviceId);
    // Set before the device list is built, so the asking device appears in it with the current
    // time.
    self.lastSeen = now();
    const Account &account = m_accounts[self.accountId];
    // Compares only the beginning and ignores case, so "ru_RU" and "RU" both count; any other
    // locale gets English texts.
    const bool russian = locale.startsWith(QLatin1String("ru"), Qt::CaseInsensitive);

    // An unknown region gets the automatic choice.
    const Region *chosen = nullptr;
    for (const Region &entry : regionTable) {
        if (region == QLatin1String(entry.key))
            chosen = &entry;
    }
    // Runs over the table again only to find the default, and changes nothing if the requested
    // region was found.
    for (const Region &entry : regionTable) {
        if (!chosen && qstrcmp(entry.key, autoTarget) == 0)
            chosen = &entry;
    }

    Json config = Json::object();
    config["address"] = text(self.address);
    config["private_key"] = text(self.privateKey);
    config["public_key"] = text(m_serverPublicKey);
    config["dns"] = "1.1.1.1, 1.0.0.1";
    config["mtu"] = 1280;
    config["endpoint"] = chosen->endpoint;
    config["allowed_ips"] = "0.0.0.0/0,::/0";
    config["Jc"] = 4;
    config["Jmin"] = 40;
    config["Jmax"] = 70;
    config["S1"] = 52;
    config["S2"] = 81;
    config["H1"] = 1855395216;
    config["H2"] = 1436587393;
    config["H3"] = 902847165;
    config["H4"] = 1709362844;

    // The client's tests treat only false as forcing the feature off, so true leaves the decision
    // to the user, and the default below applies until there is a choice.
    config["smart_vpn_enabled"] = true;
    config["smart_vpn_default_enabled"] = true;
    config["smart_vpn_max_prefix"] = 22;

    config["regions"] = regions(russian);

    config["paid_until"] = isoTime(account.paidUntil);
    Json devices = Json::array();
    // The list follows the order in which devices joined the account, because moveDevice() appends
    // at the end.
    for (const QString &id : account.devices) {
        Json entry = Json::object();
        entry["device_id"] = text(id);
        entry["last_seen"] = isoTime(m_devices[id].lastSeen);
        devices.push_back(entry);
    }
    config["devices"] = devices;
    // The limit in force for this account; the list after it holds the limits on offer.
    config["device_limit"] = account.deviceLimit;
    Json limits = Json::array();
    for (int limit : deviceLimits())
        limits.push_back(limit);
    config["device_limits"] = limits;
    config["payment_methods"] = paymentMethods(russian);
    config["login_by_code"] = true;
    config["login_by_email"] = true;
    config["ask_review"] = true;

    config["site"] = "https://tovra.example";
    config["channel"] = "https://t.me/tovra";
    Json support = Json::object();
    support["Telegram"] = "https://t.me/tovra_support";
    // The label is the key of the entry, so the key itself changes with the language.
    support[russian ? "Почта" : "E-mail"] = "mailto:support@tovra.example";
    config["support"] = support;
    config["show_share"] = true;
    config["ref_text"] = russian ? "Попробуйте Tovra VPN: https://tovra.example" : "Try Tovra VPN: https://tovra.example";
    // Each tip is an array of two texts, the title and then the body, and the outer array keeps
    // their order.
    config["tips"] = russian
        ? Json::array({Json::array({"Умный ВПН", "Российские сайты открываются напрямую, остальное идёт через туннель."}),
                       Json::array({"Несколько устройств", "Одна подписка на несколько устройств: добавьте их на экране профиля."}),
                       Json::array({"Демо-сервис", "Эта конфигурация пришла от локального демо-сервиса."})})
        : Json::array({Json::array({"Smart VPN", "Russian sites open directly; everything else goes through the tunnel."}),
                       Json::array({"Several devices", "One subscription covers several devices: add them on the profile screen."}),
                       Json::array({"Demo service", "This configuration comes from the local demo service."})});

    config["updateWindows"] = true;
    config["config_cache_time"] = 300;
    return config;
}
