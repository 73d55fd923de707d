/*
 * Runs the demo service inside this process and makes the process's TLS accept it. start() sets up
 * a DemoService, lets it start, and only then adds the test CA to the default TLS configuration.
 * The DemoRun owns that service, and its other methods pass calls on to it, so they need an object
 * that start() returned.
 */
#include "demorun.h"

#include "buildsettings.h"
#include "core/appstate.h"
#include "core/logging.h"
#include "democertificates.h"
#include "demoservice.h"

#include <QSslConfiguration>

#include <cstdio>

DemoRun::DemoRun() = default;
DemoRun::~DemoRun() = default;

bool DemoRun::builtIn()
{
    return true;
}

std::unique_ptr<DemoRun> DemoRun::start(const QString &misbehave, const QString &peerFile, QString *error, int *exitCode)
{
    std::unique_ptr<DemoRun> run(new DemoRun);
    run->m_service = std::make_unique<DemoService>();
    DemoService &demo = *run->m_service;
    demo.setConfigPatch({{"dns", "127.0.0.1"}});
    // No update on offer unless TOVRA_DEMO_MISBEHAVE asks for one
    // ("/api/version-win=newer").
    const int ownBuild = QByteArray(BuildSettings::buildNumber).toInt();
    demo.setClientBuild(ownBuild);
    demo.setLatestBuild(ownBuild);
    // Checked before the service starts: unusable input gives exit code 2, while a failure to
    // start below gives 1.
    if (const QString problem = demo.setBehavioursFromText(misbehave); !problem.isEmpty()) {
        *error = QStringLiteral("TOVRA_DEMO_MISBEHAVE: ") + problem;
        *exitCode = 2;
        return nullptr;
    }
    if (!peerFile.isEmpty()) {
        if (const QString problem = demo.addConfigPatchFile(peerFile); !problem.isEmpty()) {
            *error = problem;
            *exitCode = 2;
            return nullptr;
        }
    }
    if (!demo.start(0, true)) {
        *error = QStringLiteral("the local demo service could not start");
        *exitCode = 1;
        return nullptr;
    }
    // Adds to a copy of the current default, so the CAs already in it stay. The change holds for
    // the whole process and is not undone when the DemoRun goes; sockets made earlier keep their
    // old configuration.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(DemoCertificates::testCa());
    QSslConfiguration::setDefaultConfiguration(tls);
    qCInfo(lcApp).noquote() << "Demo service at" << demo.url().toString();
    return run;
}

QUrl DemoRun::url() const
{
    return m_service->url();
}

QUrl DemoRun::hostDocumentUrl() const
{
    return m_service->hostDocumentUrl();
}

void DemoRun::seed(const AppState &state, bool printCodes)
{
    m_service->accounts().seedHousehold(state.deviceId());
    if (printCodes)
        std::fprintf(stderr, "tovra: demo sign-in: demo@tovra.example (code %s), join code %s\n",
                     qPrintable(m_service->accounts().emailCode()), qPrintable(DemoAccounts::demoJoinCode()));
}
