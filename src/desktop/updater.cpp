#include "updater.h"

#include "core/apperror.h"
#include "core/appstate.h"
#include "core/logging.h"
#include "core/platform.h"
#include "core/preferences.h"
#include "service/http.h"
#include "signatureverifier.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSaveFile>

#include <optional>

std::optional<qint64> Updater::parseBuildNumber(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > 18)
        return std::nullopt;
    for (const QChar c : trimmed) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    return trimmed.toLongLong();
}

Updater::Updater(AppState *state, QNetworkAccessManager *network, SignatureVerifier *verifier, QString publisher, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_network(network)
    , m_verifier(verifier)
    , m_publisher(std::move(publisher))
    , m_directory(QDir::tempPath())
    , m_ssl(QSslConfiguration::defaultConfiguration())
{
}

bool Updater::runsOnThisPlatform()
{
#ifdef Q_OS_WIN
    // Fixed at compile time; checkUpdate does not consult it.
    return true;
#else
    return false;
#endif
}

QStringList Updater::installerArguments()
{
    return {QStringLiteral("/SILENT"), QStringLiteral("/SUPPRESSMSGBOXES"), QStringLiteral("/CLOSEAPPLICATIONS")};
}

QString Updater::installerPath() const
{
    // The name is fixed, so each download replaces the one before it.
    return QDir(m_directory).filePath(QStringLiteral("tovra-setup.exe"));
}

QCoro::Task<> Updater::checkUpdate()
{
    QPointer<Updater> self(this);
    try {
        // A missing setting means enabled; a value of another type is an error, not a silent
        // default.
        bool enabled = true;
        if (const Json *value = m_state->config().updateWindows()) {
            if (!value->is_boolean())
                throw AppError::format(QStringLiteral("updateWindows is not a boolean"));
            enabled = value->get<bool>();
        }
        if (!enabled)
            co_return;

        // With now at 5000 and an interval of 1000, a last check from 4000 to 5000 ends this one,
        // while 3999 or 5001 lets it go on.
        const qint64 now = m_state->clock().nowMs();
        const qint64 last = m_state->prefs().lastVersionCheck();
        const qint64 interval = m_state->timings().updateCheckInterval.count();
        // A time after now was stored under a clock that ran ahead: it must
        // not hold the check back until that time comes.
        if (last >= now - interval && last <= now)
            co_return;

        Http::Request request;
        request.method = "GET";
        request.url = m_state->defaultHost().resolved(QUrl(QStringLiteral("api/version-win")));
        const HttpResponse response = co_await Http::send(m_network, request, m_ssl);
        if (!self)
            co_return;
        // Stored before the answer is examined: an error status or an unreadable number also uses
        // up the interval, but a request that throws does not.
        m_state->prefs().setLastVersionCheck(m_state->clock().nowMs());
        if (response.status != 200)
            throw AppError::httpStatus(response.status, response.text, QStringLiteral("Version query answered %1").arg(response.status));

        const QString own = m_state->packageInfo().buildNumber;
        const auto ownBuild = parseBuildNumber(own);
        if (!ownBuild)
            throw AppError::format(QStringLiteral("Own build number is not a number: ") + own);
        const QString latest = QString::fromLatin1(response.body).trimmed();
        const auto latestBuild = parseBuildNumber(latest);
        if (!latestBuild)
            throw AppError::format(QStringLiteral("Version answer is not a number: ") + latest.left(40));
        // Compared as numbers, so 99 is older than 100, which a text comparison would reverse.
        // Equal builds need no update.
        if (*ownBuild >= *latestBuild)
            co_return;

        Q_EMIT noticeRequested(QCoreApplication::translate("Updater", "Downloading Update") + QStringLiteral(": ") + own
                               + QStringLiteral(" -> ") + latest);
        co_await installWindowsUpdate();
    } catch (const std::exception &error) {
        qCWarning(lcDesktop).noquote() << QStringLiteral("Failed to make OTA update. Details: ") + AppError::from(error).text();
    }
}

QCoro::Task<> Updater::installWindowsUpdate()
{
    QPointer<Updater> self(this);
    Http::Request request;
    request.method = "GET";
    request.url = m_state->defaultHost().resolved(QUrl(QStringLiteral("api/download-win")));
    request.maxBodyBytes = maxInstallerBytes;
    const HttpResponse response = co_await Http::send(m_network, request, m_ssl);
    // Any status but 200 ends the attempt without an error or a log line from here.
    if (!self || response.status != 200)
        co_return;

    // Written beside and renamed over any older file, then synced to disk.
    const QString path = installerPath();
    QSaveFile file(path);
    // A short write counts as a failure too. Without a successful commit, an older file at this
    // path stays as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(response.body) != response.body.size() || !file.commit())
        throw AppError::state(QStringLiteral("Could not write the installer: ") + file.errorString());

    std::optional<AppError> rejected;
    try {
        co_await m_verifier->verify(path, m_publisher);
    } catch (const std::exception &error) {
        rejected = AppError::from(error);
    }
    if (rejected) {
        // The refused file is deleted before the error travels on. This branch uses only locals,
        // so it works even if the Updater is gone.
        QFile::remove(path);
        throw *rejected;
    }
    if (!self)
        co_return;
    // Reached only after verify returned without throwing.
    if (!m_state->platform().startInstaller(path, installerArguments())) {
        QFile::remove(path);
        throw AppError::state(QStringLiteral("The installer could not be started"));
    }
    // The program ends only once the installer has been started; a failed start throws above and
    // keeps it running.
    m_state->platform().exitProcess(0);
}
