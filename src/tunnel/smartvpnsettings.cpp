// Whether Smart VPN applies, and how the list is read.

#include "smartvpn.h"

#include "core/logging.h"
#include "core/preferences.h"

namespace {

// The maximum prefix length used when the service names none: the value the
// service's lists were made for.
constexpr int kCompatibilityMaxPrefix = 22;

} // namespace

bool SmartVpn::isEnabled(const ServiceConfig &config, const Preferences &prefs)
{
    if (config.smartVpnForcedOff())
        return false;
    if (const std::optional<bool> choice = prefs.smartVpn())
        return *choice;
    const Json *fallback = config.smartVpnDefaultEnabled();
    if (!fallback)
        return true;
    if (fallback->is_boolean())
        return fallback->get<bool>();
    qCWarning(lcSmartVpn).noquote() << QStringLiteral("Smart VPN: invalid smart_vpn_default_enabled: ") + jsonToText(*fallback)
            + QStringLiteral("; using default true");
    return true;
}

int SmartVpn::resolveMaxPrefix(const Json *value)
{
    if (!value)
        return kCompatibilityMaxPrefix;
    if (value->is_number_integer()) {
        // Unsigned and signed JSON integers both land here; compare widely.
        const bool inRange = value->is_number_unsigned() ? value->get<quint64>() <= 32
                                                          : value->get<qint64>() >= 0 && value->get<qint64>() <= 32;
        if (inRange)
            return int(value->get<qint64>());
    }
    qCWarning(lcSmartVpn).noquote() << QStringLiteral("Smart VPN: invalid smart_vpn_max_prefix: ") + jsonToText(*value)
            + QStringLiteral("; using compatibility default");
    return kCompatibilityMaxPrefix;
}
