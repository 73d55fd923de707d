#pragma once

#include "core/serviceconfig.h"

#include <QString>

#include <optional>

// The AmneziaWG configuration text for the tunnel service: an [Interface]
// section with the address, key, DNS, MTU and the obfuscation parameters the
// service sent, and one [Peer] section. Lines are joined by "\n" with none
// after the last. `allowedIps` (the Smart VPN value) wins over the
// configuration's "allowed_ips", which wins over the whole address space.
// A missing address, key, DNS server or endpoint is written as the word null;
// the caller decides whether that is acceptable.
QString buildAwgConfig(const ServiceConfig &config, const std::optional<QString> &allowedIps);
