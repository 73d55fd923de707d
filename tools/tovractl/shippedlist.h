#pragma once

#include <string_view>

// The bytes of the network list shipped with the client (assets/ru_cidr.txt),
// compiled into tovractl.
extern const std::string_view kShippedList;
