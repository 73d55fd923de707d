// What the client reads from the answers of the account requests.

#include "accountapi.h"

#include "core/logging.h"

#include <QCoreApplication>

namespace {

// The member `name` of a JSON object body; nullptr when the body is not one
// or the member is absent.
const Json *member(const Json &body, const char *name)
{
    if (!body.is_object())
        return nullptr;
    const auto it = body.find(name);
    return it == body.end() ? nullptr : &*it;
}

} // namespace

QString AccountApi::invalidCodeText()
{
    return QCoreApplication::translate("AccountApi", "Invalid code");
}

std::optional<QString> AccountApi::addedDeviceCode(const HttpResponse &response)
{
    if (response.status != 200)
        return std::nullopt;
    const Json body = Http::parseJson(response.text);
    if (!body.is_object())
        return std::nullopt;
    const Json *code = member(body, "code");
    if (!code || code->is_null())
        return QString();
    if (!code->is_string())
        return std::nullopt;
    const QString text = jsonToText(*code);
    Logging::addSecret(text);
    return text;
}

QString AccountApi::sendCodeRefusal(const HttpResponse &response)
{
    const Json body = Http::parseJson(response.text);
    const Json *detail = member(body, "detail");
    if (!detail || detail->is_null())
        return invalidCodeText();
    return jsonToText(*detail);
}

std::optional<QString> AccountApi::paymentLinkOf(const HttpResponse &response)
{
    if (response.status != 200)
        return std::nullopt;
    const Json body = Http::parseJson(response.text);
    const Json *link = member(body, "link");
    if (!link || !link->is_string())
        return std::nullopt;
    return jsonToText(*link);
}
