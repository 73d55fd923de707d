#pragma once

#include "core/serviceconfig.h"

// The document a configuration holds, for tests of its sharing and parsing;
// product code reads the configuration through its accessors only.
struct ServiceConfigProbe {
    static const Json &document(const ServiceConfig &config) { return config.document(); }
};
