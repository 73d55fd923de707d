/*
 * Unwraps strings first, since dump() would add quotes and escapes.
 */
#include "json.h"

QString jsonToText(const Json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}
