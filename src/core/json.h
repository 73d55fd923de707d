#pragma once

#include <QString>

#include <nlohmann/json.hpp>

// JSON as the service writes it: key order kept, integers apart from reals.
using Json = nlohmann::ordered_json;

// A value written as text: a text unchanged, anything else as compact JSON.
QString jsonToText(const Json &value);
