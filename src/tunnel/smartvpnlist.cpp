// Where the network list comes from: the kept download, a fresh download, or
// the copy shipped with the application.

#include "smartvpn.h"

#include "cidr/cidrtext.h"
#include "core/apperror.h"
#include "core/appstate.h"
#include "core/async.h"
#include "core/logging.h"
#include "core/preferences.h"

#include "service/serviceclient.h"

#include <QFile>

#include <optional>

namespace {

// The list stays on the host the client started with: it does not follow the
// fallback to another host. The scheme comes from that host too.
QUrl ruListUrl(const AppState &state)
{
    return state.initialHost().resolved(QUrl(QStringLiteral("/static/ru_cidr.txt")));
}

// The largest list taken: many times any real one (the shipped list is a
// few hundred kilobytes), small enough to hold and to keep.
constexpr qint64 maxRuListBytes = 8 * 1024 * 1024;

// GETs `url` and returns the body of a 200 answer; anything else throws.
// It goes the way every service request goes (ServiceClient::send): out
// once, over a connection of its own, trusting what the client trusts, and
// to where the host was last reached when its name does not resolve.
QCoro::Task<QByteArray> download(ServiceClient &client, QUrl url, std::chrono::milliseconds limit)
{
    Http::Request request;
    request.method = "GET";
    request.url = std::move(url);
    request.limit = limit;
    request.maxBodyBytes = maxRuListBytes;
    std::optional<HttpResponse> answer;
    bool timedOut = false;
    try {
        answer = co_await client.send(std::move(request));
    } catch (const AppError &error) {
        if (error.kind() != AppError::Kind::Timeout)
            throw;
        timedOut = true;
    }
    if (timedOut)
        throw AppError::timeout(QStringLiteral("The network list download timed out after %1 ms").arg(limit.count()));
    if (answer->status != 200)
        throw AppError::httpStatus(answer->status, answer->text, QStringLiteral("HTTP %1").arg(answer->status));
    co_return answer->body;
}

std::string_view toStd(QByteArrayView text)
{
    return {text.data(), size_t(text.size())};
}

std::u16string_view toStd(QStringView text)
{
    return {text.utf16(), size_t(text.size())};
}

template<typename View>
void check(View text, int maxPrefix)
{
    CidrText::PackedList ranges;
    // A line this wide takes whole regions of the address space out of the
    // tunnel: a cut line ("5.175.96.0/1" of a "/19") reads as one.
    CidrText::parseLines(toStd(text), SmartVpn::kWidestRuPrefix - 1, ranges);
    if (!ranges.empty()) {
        const QString block = SmartVpn::rangeToCidrs(CidrText::firstOf(ranges.front()), CidrText::lastOf(ranges.front())).value(0);
        throw AppError::format(QStringLiteral("RU CIDR list holds a network wider than /%1: %2").arg(SmartVpn::kWidestRuPrefix).arg(block));
    }
    // Counted as the connection will read it: lines with a longer prefix
    // than the maximum are dropped there.
    ranges.clear();
    CidrText::parseLines(toStd(text), maxPrefix, ranges);
    if (ranges.size() < size_t(SmartVpn::kMinimumRuRanges))
        throw AppError::format(QStringLiteral("RU CIDR list is too short"));
}

// Downloads the list, judges it and keeps it. Throws on any failure, leaving
// the kept list and its time as they were.
QCoro::Task<QString> refresh(AppState &state, ServiceClient &client, int maxPrefix)
{
    const QByteArray body = co_await download(client, ruListUrl(state), state.timings().ruListDownload);
    const QString text = SmartVpn::acceptRuList(body, maxPrefix);
    co_await state.prefs().setSmartVpnRuList(text);
    co_await state.prefs().setSmartVpnUpdatedAt(state.clock().nowMs());
    co_return text;
}

} // namespace

void SmartVpn::checkRuList(QStringView text, int maxPrefix)
{
    check(text, maxPrefix);
}

QString SmartVpn::acceptRuList(const QByteArray &body, int maxPrefix)
{
    check(QByteArrayView(body), maxPrefix);
    return QString::fromUtf8(body);
}

QCoro::Task<QString> SmartVpn::loadRuList(AppState &state, ServiceClient &client, int maxPrefix)
{
    const QString kept = state.prefs().smartVpnRuList();
    const qint64 keptAt = state.prefs().smartVpnUpdatedAt();
    const qint64 age = state.clock().nowMs() - keptAt;

    // A kept list is judged like a download: one that a cut write, an older
    // version or another maximum prefix made unusable counts as none.
    bool keptUsable = !kept.isEmpty();
    if (keptUsable) {
        try {
            checkRuList(kept, maxPrefix);
        } catch (const AppError &error) {
            keptUsable = false;
            qCWarning(lcSmartVpn).noquote() << QStringLiteral("Smart VPN: the kept RU list is not usable: ") + error.text();
        }
    }
    // A time in the future (a clock that was set back) does not count as
    // fresh: the list would otherwise go stale for as long.
    if (keptUsable && age >= 0 && age < state.timings().ruListMaxAge.count())
        co_return kept;

    try {
        co_return co_await refresh(state, client, maxPrefix);
    } catch (...) {
        qCWarning(lcSmartVpn).noquote() << QStringLiteral("Smart VPN: failed to refresh RU list: ") + errorText(std::current_exception());
    }
    if (keptUsable)
        co_return kept;
    co_return shippedRuList();
}

QString SmartVpn::shippedRuList()
{
    QFile file(QString::fromLatin1(kShippedRuListPath));
    if (!file.open(QIODevice::ReadOnly))
        throw AppError::state(QStringLiteral("The shipped RU CIDR list cannot be read: ") + file.errorString());
    return QString::fromUtf8(file.readAll());
}
