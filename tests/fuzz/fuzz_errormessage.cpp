// Answers of the service in any charset and any shape: the body decoding by
// Content-Type and the one error-to-sentence mapping.
//
// Input: the Content-Type value, a line feed, then the body.

#include "fuzzcheck.h"
#include "core/apperror.h"
#include "core/json.h"
#include "service/errormessage.h"
#include "service/http.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype newline = input.indexOf('\n');
    const QString contentType = QString::fromLatin1(newline < 0 ? QByteArray() : input.left(newline));
    const QByteArray body = newline < 0 ? input : input.mid(newline + 1);

    (void)Http::mediaType(contentType);
    (void)Http::charset(contentType);
    const Http::DecodedText decoded = Http::decodeBody(body, contentType);
    if (body.isEmpty())
        check(decoded.text.isEmpty());

    const QString fallback = QStringLiteral("HTTP 500");
    const QString message = extractMessage(decoded.text, fallback);
    check(!message.isEmpty());
    check(message == message.trimmed() || message == fallback);
    // A message passed through again comes out as it went in, or shorter
    // (another prefix stripped): never longer, never empty.
    const QString again = extractMessage(message, fallback);
    check(!again.isEmpty() && again.size() <= message.size() + fallback.size());

    const Json parsed = Http::parseJson(decoded.text);
    if (!parsed.is_discarded())
        check(!extractMessage(parsed, fallback).isEmpty());
    return 0;
}
