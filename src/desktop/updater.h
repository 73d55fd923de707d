#pragma once

#include <QCoroTask>
#include <QObject>
#include <QSslConfiguration>

#include <optional>

class AppState;
class QNetworkAccessManager;
class SignatureVerifier;

// The self-update: at most once a day the client asks the service for the
// newest Windows build; when it is newer than its own, it downloads the
// installer, checks its signature, starts it and ends itself so that the
// installer can replace it.
class Updater : public QObject
{
    Q_OBJECT
public:
    Updater(AppState *state, QNetworkAccessManager *network, SignatureVerifier *verifier, QString publisher,
            QObject *parent = nullptr);

    // Never fails: every failure is one log line.
    QCoro::Task<> checkUpdate();
    // Downloads, checks and starts the installer, then ends the program.
    // Throws when the check or the start fails (the file is then deleted).
    QCoro::Task<> installWindowsUpdate();

    // Where the installer is written: "tovra-setup.exe" in `directory`
    // (the system's temporary folder unless set).
    void setDownloadDirectory(const QString &directory) { m_directory = directory; }
    QString installerPath() const;
    void setSslConfiguration(const QSslConfiguration &ssl) { m_ssl = ssl; }

    // The arguments the installer is started with.
    static QStringList installerArguments();
    // A build number as the version answer and the package give it: decimal
    // digits only (at most 18), surrounding white space allowed.
    static std::optional<qint64> parseBuildNumber(const QString &text);
    // An installer answer longer than this is refused: far above any real
    // installer, low enough that holding it in memory does no harm.
    static constexpr qint64 maxInstallerBytes = qint64(512) * 1024 * 1024;

    // Whether the program updates itself here. Only on Windows: on Linux the
    // packages bring new versions.
    static bool runsOnThisPlatform();

Q_SIGNALS:
    // A notice for the user ("Downloading Update: 10 -> 11").
    void noticeRequested(const QString &text);

private:
    AppState *m_state;
    QNetworkAccessManager *m_network;
    SignatureVerifier *m_verifier;
    QString m_publisher;
    QString m_directory;
    QSslConfiguration m_ssl;
};
