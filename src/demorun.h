#pragma once

#include <QString>
#include <QUrl>

#include <memory>

class AppState;
class DemoService;

// The local stand-in of the service that `tovra --demo` starts in-process
// (HTTPS with a test CA that only this process trusts). Built only with
// TOVRA_DEMO; the packaged client has no HTTP server in it.
class DemoRun
{
public:
    ~DemoRun();

    // Whether this build has the stand-in (and so the --demo option).
    static bool builtIn();

    // Starts the stand-in: `misbehave` as TOVRA_DEMO_MISBEHAVE gives it,
    // `peerFile` the --demo-peer file (may be empty). Null with `error` and
    // `exitCode` set when it cannot start.
    static std::unique_ptr<DemoRun> start(const QString &misbehave, const QString &peerFile, QString *error, int *exitCode);

    QUrl url() const;
    QUrl hostDocumentUrl() const;
    // Gives the device its household and, for the window, prints the
    // stand-in's sign-in codes.
    void seed(const AppState &state, bool printCodes);

private:
    DemoRun();
    std::unique_ptr<DemoService> m_service;
};
