/*
 * Answers typed questions about one JSON document held through a shared pointer. Top-level lookups
 * go through find(), which folds an absent key and a JSON null into nullptr; the typed readers
 * then check the JSON type, so a value of the wrong type gives a fallback or an empty result.
 * textOf() is looser and turns whatever value it finds into text. The held document is const:
 * withoutDevice() edits a copy and wraps that in a new object.
 */
#include "serviceconfig.h"

#include "core/apperror.h"

#include <QCoreApplication>

namespace {

// Both constructors fall back to this one object, so m_document points at a JSON object from the
// start and the readers dereference it without a check. Empty configurations share the pointer,
// which also lets operator== answer without comparing contents.
const std::shared_ptr<const Json> &emptyDocument()
{
    static const auto empty = std::make_shared<const Json>(Json::object());
    return empty;
}

} // namespace

ServiceConfig::ServiceConfig()
    : m_document(emptyDocument())
{
}

// The type is tested before the move, so an array, a number or a discarded parse result becomes
// the empty document.
ServiceConfig::ServiceConfig(Json document)
    : m_document(document.is_object() ? std::make_shared<const Json>(std::move(document)) : emptyDocument())
{
}

QString ServiceConfig::tooDeepMessage()
{
    return QCoreApplication::translate("ServiceConfig", "The server's configuration is nested more than %1 levels deep").arg(kMaxJsonDepth);
}

QString ServiceConfig::emptyMessage()
{
    return QCoreApplication::translate("ServiceConfig", "The server sent an empty configuration");
}

ServiceConfig ServiceConfig::fromJsonText(const QByteArray &text)
{
    JsonFailure failure = JsonFailure::None;
    Json parsed = parseJsonText(text, &failure);
    // Depth is tested before the general parse failure so that it gets its own translated message.
    // `{}` passes all three tests and gives a configuration whose isEmpty() is true.
    if (failure == JsonFailure::TooDeep)
        throw AppError::format(tooDeepMessage());
    if (parsed.is_discarded())
        throw AppError::format(QStringLiteral("the configuration is not valid JSON"));
    if (!parsed.is_object())
        throw AppError::format(QStringLiteral("the configuration is not a JSON object"));
    return ServiceConfig(std::move(parsed));
}

QStringList ServiceConfig::keys() const
{
    QStringList result;
    for (auto it = m_document->begin(); it != m_document->end(); ++it)
        result.append(QString::fromStdString(it.key()));
    return result;
}

// The pointer leads into the shared document, so it must not outlive the last configuration that
// holds that document.
const Json *ServiceConfig::find(const char *key) const
{
    const auto it = m_document->find(key);
    if (it == m_document->end() || it->is_null())
        return nullptr;
    return &*it;
}

std::optional<QString> ServiceConfig::textOf(const char *key) const
{
    const Json *value = find(key);
    if (!value)
        return std::nullopt;
    return jsonToText(*value);
}

std::optional<QString> ServiceConfig::firstDnsServer() const
{
    const auto text = dns();
    if (!text)
        return std::nullopt;
    return text->section(QLatin1Char(','), 0, 0).trimmed();
}

const QStringList &ServiceConfig::awgParameterNames()
{
    // awgParameter() uses these names unchanged as top-level document keys, so spelling and case
    // matter.
    static const QStringList names = {
        QStringLiteral("Jc"), QStringLiteral("Jmin"), QStringLiteral("Jmax"), QStringLiteral("S1"), QStringLiteral("S2"),
        QStringLiteral("S3"), QStringLiteral("S4"), QStringLiteral("H1"), QStringLiteral("H2"), QStringLiteral("H3"),
        QStringLiteral("H4"), QStringLiteral("I1"), QStringLiteral("I2"), QStringLiteral("I3"), QStringLiteral("I4"),
        QStringLiteral("I5"), QStringLiteral("HeaderProtectionKey"), QStringLiteral("ContentPaddingAddition"),
        QStringLiteral("RekeyAfterTime"), QStringLiteral("RekeyTimeout"), QStringLiteral("RejectAfterTime"),
        QStringLiteral("KeepaliveTimeout"), QStringLiteral("MaxHandshakeAttempts"),
    };
    return names;
}

bool ServiceConfig::smartVpnForcedOff() const
{
    const Json *value = find("smart_vpn_enabled");
    // Only a literal JSON false forces it off; an absent key, null, 0 or the text "false" does
    // not.
    return value && value->is_boolean() && !value->get<bool>();
}

std::optional<QList<std::pair<QString, QString>>> ServiceConfig::regions() const
{
    const Json *value = find("regions");
    // Checked here although textMap() checks again: textMap() returns an empty list for a missing
    // value, while this method must tell that (nullopt) from an object without members (an empty
    // list).
    if (!value || !value->is_object())
        return std::nullopt;
    return textMap("regions");
}

std::optional<QString> ServiceConfig::autoRegionTarget() const
{
    const Json *value = find("regions");
    if (!value || !value->is_object())
        return std::nullopt;
    const auto it = value->find("auto");
    // find() covers null only for top-level keys, so the nested entry needs its own test.
    if (it == value->end() || it->is_null())
        return std::nullopt;
    return jsonToText(*it);
}

QList<LinkedDevice> ServiceConfig::devices() const
{
    QList<LinkedDevice> result;
    const Json *value = find("devices");
    if (!value || !value->is_array())
        return result;
    for (const Json &entry : *value) {
        // Entries that are not objects are skipped, but an object lacking either field is still
        // listed, with that field left empty.
        if (!entry.is_object())
            continue;
        LinkedDevice device;
        if (auto id = entry.find("device_id"); id != entry.end() && !id->is_null())
            device.deviceId = jsonToText(*id);
        if (auto seen = entry.find("last_seen"); seen != entry.end() && !seen->is_null())
            device.lastSeen = jsonToText(*seen);
        result.append(device);
    }
    return result;
}

ServiceConfig ServiceConfig::withoutDevice(const QString &deviceId) const
{
    const Json *list = find("devices");
    if (!list || !list->is_array())
        return *this;
    Json kept = Json::array();
    for (const Json &entry : *list) {
        const auto id = entry.is_object() ? entry.find("device_id") : entry.end();
        // Ids are compared as text, so a numeric id 42 matches "42". Entries without a usable id
        // are kept even when `deviceId` is empty, although devices() reports them with an empty
        // id. The object test comes first because `id` is meaningful only for objects.
        if (entry.is_object() && id != entry.end() && !id->is_null() && jsonToText(*id) == deviceId)
            continue;
        kept.push_back(entry);
    }
    // A full copy, because other configurations may share the held document. The early return
    // above avoids this cost when there is no list to filter.
    Json document = *m_document;
    document["devices"] = std::move(kept);
    return ServiceConfig(std::move(document));
}

std::optional<int> ServiceConfig::deviceLimit() const
{
    const Json *value = find("device_limit");
    // Accepts JSON integers only: 5 is read, while 5.0 and "5" give nullopt.
    if (!value || !value->is_number_integer())
        return std::nullopt;
    return value->get<int>();
}

QList<int> ServiceConfig::deviceLimits() const
{
    const Json *value = find("device_limits");
    QList<int> result;
    if (value && value->is_array()) {
        for (const Json &entry : *value) {
            if (entry.is_number_integer())
                result.append(entry.get<int>());
        }
    }
    // Callers can rely on at least one entry: a missing key, a value that is not an array and an
    // array without integers all end as [3]. [1, "x", 5] gives [1, 5].
    if (result.isEmpty())
        result.append(3);
    return result;
}

QList<std::pair<QString, QString>> ServiceConfig::paymentMethods() const
{
    QList<std::pair<QString, QString>> result;
    const Json *value = find("payment_methods");
    if (!value || !value->is_object())
        return result;
    for (auto it = value->begin(); it != value->end(); ++it) {
        if (it.key().empty() || !it->is_string() || it->get<std::string>().empty())
            continue;
        result.append({QString::fromStdString(it.key()), jsonToText(*it)});
    }
    return result;
}

bool ServiceConfig::boolOr(const char *key, bool fallback) const
{
    const Json *value = find(key);
    // Texts and numbers are not coerced: "false" or 0 gives the fallback, even when that is true.
    if (!value || !value->is_boolean())
        return fallback;
    return value->get<bool>();
}

bool ServiceConfig::loginByCodeShown() const
{
    return boolOr("login_by_code", true);
}

bool ServiceConfig::loginByEmailShown() const
{
    // Login by code is the precondition: with `login_by_code` false, a true `login_by_email` has
    // no effect.
    return loginByCodeShown() && boolOr("login_by_email", false);
}

bool ServiceConfig::askReviewAllowed() const
{
    return boolOr("ask_review", true);
}

QList<std::pair<QString, QString>> ServiceConfig::textMap(const char *key) const
{
    QList<std::pair<QString, QString>> result;
    const Json *value = find(key);
    if (!value || !value->is_object())
        return result;
    // A null member keeps its key with an empty text, so the list has as many entries as the
    // object has members.
    for (auto it = value->begin(); it != value->end(); ++it)
        result.append({QString::fromStdString(it.key()), it->is_null() ? QString() : jsonToText(*it)});
    return result;
}

QList<std::pair<QString, QString>> ServiceConfig::support() const
{
    return textMap(find("support") ? "support" : "support ");
}

bool ServiceConfig::showShare(bool ninjaMode) const
{
    // Ninja mode overrules the document here, whereas in showSite() and showChannel() it only sets
    // the default and an explicit boolean wins.
    return !ninjaMode && boolOr("show_share", true);
}

bool ServiceConfig::showSite(bool ninjaMode) const
{
    return boolOr("show_site", !ninjaMode);
}

bool ServiceConfig::showChannel(bool ninjaMode) const
{
    return boolOr("show_channel", !ninjaMode);
}

bool ServiceConfig::showSupport() const
{
    return boolOr("show_support", true);
}

TipList ServiceConfig::tips() const
{
    TipList result;
    const Json *value = find("tips");
    if (!value || !value->is_array())
        return result;
    for (const Json &entry : *value) {
        // The size test must precede entry[0] and entry[1], since indexing a const array past its
        // end is undefined. Elements after the second are ignored.
        if (!entry.is_array() || entry.size() < 2)
            continue;
        result.append({jsonToText(entry[0]), jsonToText(entry[1])});
    }
    return result;
}

std::optional<qint64> ServiceConfig::configCacheTime() const
{
    const Json *value = find("config_cache_time");
    if (!value || !value->is_number_integer())
        return std::nullopt;
    return value->get<qint64>();
}
