#pragma once

#include <QString>

#include <optional>

// The names this client answers to in "ninja_mode".
struct ClientNames {
    QString platformWord; // "windows" or "linux"
    QString language;     // `lang`
    QString version;      // the app version text
};

// Whether "ninja_mode" selects this client: any of its comma-separated
// tokens (lower-cased, trimmed) names it.
bool parseNinjaMode(const std::optional<QString> &value, const ClientNames &client);
