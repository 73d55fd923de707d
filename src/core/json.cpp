#include "json.h"

Json parseJsonText(QByteArrayView utf8, JsonFailure *failure)
{
    bool tooDeep = false;
    // The callback sees each array and object as it opens, at the depth of
    // the value it is (0 for the document itself); once one is too deep the
    // rest is read without being kept.
    const auto limitDepth = [&tooDeep](int depth, Json::parse_event_t event, Json &) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) && depth >= kMaxJsonDepth)
            tooDeep = true;
        return !tooDeep;
    };
    // The library ends the text at a NUL and takes whatever came before;
    // JSON holds none outside an escape, so such a text is malformed.
    const bool hasNul = utf8.contains('\0');
    Json parsed = hasNul ? Json(Json::value_t::discarded) : Json::parse(utf8.begin(), utf8.end(), limitDepth, false);
    JsonFailure result = JsonFailure::None;
    if (tooDeep) {
        parsed = Json(Json::value_t::discarded);
        result = JsonFailure::TooDeep;
    } else if (parsed.is_discarded()) {
        result = JsonFailure::Malformed;
    }
    if (failure)
        *failure = result;
    return parsed;
}

QString jsonToText(const Json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}
