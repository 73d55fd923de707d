#pragma once

#include "json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

// A tip: title and body.
using Tip = QStringList;
using TipList = QList<QStringList>;

struct LinkedDevice {
    QString deviceId;
    QString lastSeen;
};

// The service configuration document of this device. Every key the client
// reads is answered here, with its rule for an absent or null value, so that
// no other code looks into the raw JSON. An empty document means that no
// configuration has been loaded yet. Copies share one immutable document, so
// handing the configuration around costs a reference count, not a walk of
// the whole tree.
class ServiceConfig
{
public:
    ServiceConfig();
    explicit ServiceConfig(Json document);

    // Parses a JSON object; throws AppError::format for anything else,
    // including a document nested deeper than kMaxJsonDepth.
    static ServiceConfig fromJsonText(const QByteArray &text);
    // Why a configuration answer was refused (translated): nested too
    // deeply, or an object without any member (which would read as "nothing
    // loaded yet").
    static QString tooDeepMessage();
    static QString emptyMessage();

    bool isEmpty() const { return m_document->empty(); }
    // The document's keys in document order, for the diagnostics.
    QStringList keys() const;

    // Tunnel parameters
    std::optional<QString> address() const { return textOf("address"); }
    std::optional<QString> privateKey() const { return textOf("private_key"); }
    std::optional<QString> publicKey() const { return textOf("public_key"); }
    std::optional<QString> dns() const { return textOf("dns"); }
    QString mtuText() const { return textOf("mtu").value_or(QStringLiteral("1280")); }
    std::optional<QString> endpoint() const { return textOf("endpoint"); }
    std::optional<QString> allowedIps() const { return textOf("allowed_ips"); }
    // The first DNS server, trimmed: the target of the DNS health probe.
    std::optional<QString> firstDnsServer() const;
    static const QStringList &awgParameterNames();
    // One of awgParameterNames() as text; absent or null: nullopt.
    std::optional<QString> awgParameter(const QString &name) const { return textOf(name.toLatin1().constData()); }

    // Smart VPN (values are judged by SmartVpn, which logs bad ones)
    bool smartVpnForcedOff() const;
    const Json *smartVpnDefaultEnabled() const { return find("smart_vpn_default_enabled"); }
    const Json *smartVpnMaxPrefix() const { return find("smart_vpn_max_prefix"); }

    // Regions: key -> display name, in document order; nullopt when the value
    // is missing or not an object.
    std::optional<QList<std::pair<QString, QString>>> regions() const;
    // The region key that the "auto" entry of the regions stands for; nullopt
    // when the regions are no object or their "auto" entry is absent or null.
    std::optional<QString> autoRegionTarget() const;

    // Account and subscription
    std::optional<QString> paidUntil() const { return textOf("paid_until"); }
    QList<LinkedDevice> devices() const;
    // This configuration with every device entry whose id is `deviceId` left
    // out of "devices", the other entries in their order; the held document
    // stays as it is.
    ServiceConfig withoutDevice(const QString &deviceId) const;
    std::optional<int> deviceLimit() const;
    QList<int> deviceLimits() const;
    // Method key -> label, in document order; entries with an empty key or a
    // value that is not a non-empty text are left out.
    QList<std::pair<QString, QString>> paymentMethods() const;
    bool loginByCodeShown() const;
    bool loginByEmailShown() const;
    bool askReviewAllowed() const;

    // Settings screen
    std::optional<QString> site() const { return textOf("site"); }
    std::optional<QString> channel() const { return textOf("channel"); }
    // Label -> link of the support dialog, in document order (a null link is
    // an empty text). "support", or "support " when that is absent or null;
    // empty when the entry read is no object or has no member.
    QList<std::pair<QString, QString>> support() const;
    bool showShare(bool ninjaMode) const;
    bool showSite(bool ninjaMode) const;
    bool showChannel(bool ninjaMode) const;
    bool showSupport() const;
    QString refText() const { return textOf("ref_text").value_or(QStringLiteral("null")); }
    TipList tips() const;

    // Behaviour switches
    std::optional<QString> ninjaMode() const { return textOf("ninja_mode"); }
    const Json *updateWindows() const { return find("updateWindows"); }
    std::optional<qint64> configCacheTime() const;

    bool operator==(const ServiceConfig &other) const { return m_document == other.m_document || *m_document == *other.m_document; }

private:
    // Tests look at the shared document itself.
    friend struct ServiceConfigProbe;

    const Json &document() const { return *m_document; }
    // The value of `key`, or nullptr when absent or null.
    const Json *find(const char *key) const;
    // A value written as text: a text unchanged, a number in decimal, anything
    // else as JSON. Absent or null: nullopt.
    std::optional<QString> textOf(const char *key) const;
    bool boolOr(const char *key, bool fallback) const;
    QList<std::pair<QString, QString>> textMap(const char *key) const;

    std::shared_ptr<const Json> m_document;
};

