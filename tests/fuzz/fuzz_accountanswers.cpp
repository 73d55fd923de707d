// The answers of the account requests as the client reads them: the reason
// of a refused send-code ("detail"), the code of add-device ("code") and the
// payment page ("link").
//
// Input: the first byte picks the status and the mode; then the
// Content-Type value, a line feed, and the body. In the round-trip mode the
// first line's text is put, as a JSON text, into the members the readers
// look for, after a member that holds the rest of the input as raw JSON:
// whatever that is, the readers give back exactly the text put in, or, when
// the whole document is not JSON or nests too deep, nothing.

#include "fuzzcheck.h"
#include "core/json.h"
#include "service/accountapi.h"
#include "service/http.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

const int statuses[] = {200, 200, 400, 402, 500, 503};

HttpResponse answer(int status, const QByteArray &body, const QString &contentType)
{
    HttpResponse response;
    response.status = status;
    response.body = body;
    response.contentType = contentType;
    const Http::DecodedText decoded = Http::decodeBody(body, contentType);
    response.text = decoded.text;
    response.textIsValid = decoded.valid;
    return response;
}

// Reads any body: the readers agree with the JSON reading of the text.
void readRaw(const HttpResponse &response)
{
    const Json parsed = Http::parseJson(response.text);
    const auto code = AccountApi::addedDeviceCode(response);
    const auto link = AccountApi::paymentLinkOf(response);
    const QString refusal = AccountApi::sendCodeRefusal(response);
    if (response.status != 200) {
        check(!code && !link);
    }
    if (!parsed.is_object()) {
        check(!code && !link);
        check(refusal == AccountApi::invalidCodeText());
        return;
    }
    if (link)
        check(parsed.contains("link") && parsed.at("link").is_string());
    if (code && !code->isEmpty())
        check(parsed.contains("code") && parsed.at("code").is_string());
    if (!parsed.contains("detail") || parsed.at("detail").is_null())
        check(refusal == AccountApi::invalidCodeText());
}

// Puts `text` into each member the readers look for and reads it back.
void roundTrip(int status, const QString &text, const QByteArray &rawMember)
{
    const std::string value = text.toStdString();
    Json document = Json::object({{"detail", value}, {"code", value}, {"link", value}});
    QByteArray body = QByteArray::fromStdString(document.dump());
    // A member of any content before the three: the reader must not be
    // thrown by it (or must give nothing when it makes the body unreadable).
    // Placed before them, since it may bring members of the same names, and
    // of two members with one name the later one counts.
    if (!rawMember.isEmpty())
        body = "{\"x\":" + rawMember + ',' + body.mid(1);
    const HttpResponse response = answer(status, body, QStringLiteral("application/json"));
    JsonFailure failure = JsonFailure::None;
    (void)parseJsonText(response.text.toUtf8(), &failure);
    const bool readable = failure == JsonFailure::None;
    // The text put in comes out unchanged, through the same decoding.
    const QString expected = QString::fromStdString(value);
    if (readable) {
        check(AccountApi::sendCodeRefusal(response) == expected);
        if (status == 200) {
            check(AccountApi::addedDeviceCode(response) == expected);
            check(AccountApi::paymentLinkOf(response) == expected);
        }
    } else {
        check(!AccountApi::paymentLinkOf(response));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // addedDeviceCode registers each code as a secret: a warning per input
    // would flood the output, and the registry stays small by itself.
    QLoggingCategory::setFilterRules(QStringLiteral("*.warning=false"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const int status = statuses[(data[0] & 0x7f) % std::size(statuses)];
    const bool roundTripMode = data[0] & 0x80;
    const QByteArray input(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const qsizetype newline = input.indexOf('\n');
    const QByteArray head = newline < 0 ? QByteArray() : input.left(newline);
    const QByteArray body = newline < 0 ? input : input.mid(newline + 1);

    if (roundTripMode)
        roundTrip(status, QString::fromUtf8(head), body);
    else
        readRaw(answer(status, body, QString::fromLatin1(head)));
    return 0;
}
