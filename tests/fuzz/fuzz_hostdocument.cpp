// The fallback host document: whatever it holds, the client either refuses it
// with a format error or gets an HTTPS address of exactly that authority.

#include "fuzzcheck.h"
#include "core/apperror.h"
#include "service/hostdocument.h"

#include <QLoggingCategory>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The one line about a malformed document, once per input, would fill
    // gigabytes of output in a long run.
    QLoggingCategory::setFilterRules(QStringLiteral("tovra.service.warning=false"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const bool valid = HostDocument::isValidAuthority(text);
    QUrl base;
    try {
        base = HostDocument::alternateBase(text);
    } catch (const AppError &error) {
        check(!valid);
        check(error.kind() == AppError::Kind::Format);
        return 0;
    }
    check(valid);
    check(base.isValid());
    check(base.scheme() == QLatin1String("https"));
    check(!base.host().isEmpty());
    check(base.userInfo().isEmpty() && !base.hasQuery() && !base.hasFragment());
    check(base.path().isEmpty() || base.path() == QLatin1String("/"));
    // The request goes to the host the document names, and nowhere else.
    const QUrl config = base.resolved(QUrl(QStringLiteral("api/config")));
    check(config.host() == base.host() && config.port() == base.port());
    return 0;
}
