// The version answer of the self-update check: a build number as text.
// Whatever the body, it is a number only when it is decimal digits (with
// white space around), and every build number written in decimal reads back
// as itself.
//
// Input: the answer's body.

#include "fuzzcheck.h"
#include "desktop/updater.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool isDigits(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // As the check reads the answer: Latin-1, trimmed.
    const QString text = QString::fromLatin1(reinterpret_cast<const char *>(data), qsizetype(size)).trimmed();
    const std::optional<qint64> build = Updater::parseBuildNumber(text);
    if (build) {
        check(isDigits(text) && text.size() <= 18);
        check(*build >= 0);
        // The same number, leading zeros aside.
        QString digits = text;
        while (digits.size() > 1 && digits.startsWith(QLatin1Char('0')))
            digits.remove(0, 1);
        check(QString::number(*build) == digits);
    } else {
        check(!isDigits(text) || text.size() > 18);
    }

    // Any build number of up to 18 digits reads back as itself, whatever
    // white space the service puts around it.
    if (size >= 8) {
        std::uint64_t raw = 0;
        std::memcpy(&raw, data, sizeof raw);
        const qint64 number = qint64(raw % 1000000000000000000ULL);
        const QString written = QStringLiteral(" \t") + QString::number(number) + QStringLiteral("\r\n");
        check(Updater::parseBuildNumber(written.trimmed()) == number);
        check(Updater::parseBuildNumber(written) == number);
    }
    return 0;
}
