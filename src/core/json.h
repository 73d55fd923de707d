#pragma once

#include <QByteArrayView>
#include <QString>

#include <nlohmann/json.hpp>

// JSON as the service writes it: key order kept, integers apart from reals.
using Json = nlohmann::ordered_json;

// The deepest nesting of arrays and objects taken from outside. Real answers
// nest three or four levels; the JSON library copies, compares and writes
// values recursively, so a document nested tens of thousands of levels deep
// would overflow the stack long after it was parsed.
inline constexpr int kMaxJsonDepth = 64;

enum class JsonFailure {
    None,
    Malformed, // not JSON (or not UTF-8)
    TooDeep,   // arrays and objects nested deeper than kMaxJsonDepth
};

// Parses UTF-8 JSON text. Anything that is not JSON, or nests deeper than
// kMaxJsonDepth, gives a discarded value; `failure` (when given) says which.
// The parse itself never recurses, whatever the input.
Json parseJsonText(QByteArrayView utf8, JsonFailure *failure = nullptr);

// A value written as text: a text unchanged, anything else as compact JSON.
QString jsonToText(const Json &value);
