// tovra-demo-service: the local stand-in for the service API, for trying the
// client by hand or with curl.
//
//   tovra-demo-service --port 8443 --tls
//   curl --cacert <printed CA path> https://127.0.0.1:8443/api/version-win

#include "democertificates.h"
#include "demoservice.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>

#include <cstdio>

// Turns the command line into settings on one DemoService, starts it and hands control to the Qt
// event loop, in which requests are served. Options are checked and applied before the service
// listens, so the first client already meets the full configuration. A bad port, address, file or
// failure list ends the run with exit code 2, and a failed start with 1, each with a sentence on
// stderr. What a script or person needs to connect goes to stdout once listening has succeeded.
int main(int argc, char *argv[])
{
    // Must exist before the parser processes arguments and before any socket work, and outlives
    // `service`, which is declared later and so destroyed first.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tovra-demo-service"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local stand-in for the Tovra service API"));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on (0: any free one)."), QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption addressOption(QStringLiteral("address"),
                                           QStringLiteral("Address to listen on (e.g. an API host's address inside a test network namespace)."),
                                           QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption tlsOption(QStringLiteral("tls"), QStringLiteral("Serve HTTPS with the test CA's certificate."));
    const QCommandLineOption unknownCaOption(QStringLiteral("unknown-ca"), QStringLiteral("With --tls: use a certificate from a CA no client trusts."));
    const QCommandLineOption alternateOption(QStringLiteral("alternate"), QStringLiteral("Body of the fallback host document (/host.txt)."), QStringLiteral("authority"));
    const QCommandLineOption ruListOption(QStringLiteral("ru-list"), QStringLiteral("File served as /static/ru_cidr.txt."), QStringLiteral("file"));
    const QCommandLineOption tokenOption(QStringLiteral("token"), QStringLiteral("Client token to expect instead of the built-in one."), QStringLiteral("token"));
    const QCommandLineOption buildOption(QStringLiteral("latest-build"), QStringLiteral("Build number answered by /api/version-win."), QStringLiteral("N"));
    const QCommandLineOption versionAnswerOption(QStringLiteral("version-answer"), QStringLiteral("Body answered by /api/version-win instead of the build number (e.g. not a number)."), QStringLiteral("text"));
    const QCommandLineOption versionStatusOption(QStringLiteral("version-status"), QStringLiteral("HTTP status of /api/version-win."), QStringLiteral("N"));
    const QCommandLineOption versionDelayOption(QStringLiteral("version-delay"), QStringLiteral("Answer /api/version-win this many milliseconds late."), QStringLiteral("ms"));
    const QCommandLineOption installerOption(QStringLiteral("installer"), QStringLiteral("File served as /api/download-win."), QStringLiteral("file"));
    const QCommandLineOption downloadStatusOption(QStringLiteral("download-status"), QStringLiteral("HTTP status of /api/download-win."), QStringLiteral("N"));
    const QCommandLineOption misbehaveOption(QStringLiteral("misbehave"),
                                             QStringLiteral("Failures to answer with: <path>=<status|hold|close|empty|slow[:ms]>, comma-separated; "
                                                            "/api/version-win also takes newer, equal (against --client-build) and nan."),
                                             QStringLiteral("list"));
    const QCommandLineOption clientBuildOption(QStringLiteral("client-build"),
                                               QStringLiteral("Build number of the client under test, for the version answers newer and equal."),
                                               QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption peerOption(QStringLiteral("peer"),
                                        QStringLiteral("JSON object merged into every configuration answer, e.g. a real WireGuard peer's "
                                                       "address, private_key, public_key, endpoint, dns and allowed_ips."),
                                        QStringLiteral("file"));
    parser.addOptions({portOption, addressOption, tlsOption, unknownCaOption, alternateOption, ruListOption, tokenOption, buildOption, peerOption, misbehaveOption,
                       clientBuildOption, versionAnswerOption, versionStatusOption, versionDelayOption, installerOption, downloadStatusOption});
    // Needs the options registered above. On --help or an unknown option it prints a message and
    // ends the process itself, so nothing below runs in those cases.
    parser.process(app);

    bool portOk = false;
    // Read into a type wider than a port so that the range can be checked before the narrowing
    // cast at start(). Without the check 65536 would wrap to 0 and silently mean "any free port".
    // Negative numbers and text fail the conversion and leave portOk false.
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) {
        std::fprintf(stderr, "tovra-demo-service: --port needs a number from 0 to 65535\n");
        return 2;
    }

    // Parses literal addresses only: a host name is not looked up but gives a null address,
    // refused below.
    const QHostAddress address(parser.value(addressOption));
    if (address.isNull()) {
        std::fprintf(stderr, "tovra-demo-service: --address needs an IPv4 or IPv6 address\n");
        return 2;
    }

    DemoService service;
    // The setters are called only for options that were given, so the service's own defaults stay
    // in force otherwise; an unconditional call would overwrite them with empty strings or 0.
    if (parser.isSet(alternateOption))
        service.setHostDocument(parser.value(alternateOption).toUtf8());
    if (parser.isSet(ruListOption))
        service.setRuListFile(parser.value(ruListOption));
    if (parser.isSet(tokenOption))
        service.setApiToken(parser.value(tokenOption));
    if (parser.isSet(buildOption))
        service.setLatestBuild(parser.value(buildOption).toInt());
    // A fixed answer replaces the normal one, so the build number has to be repeated as its body
    // when only the status is given: --latest-build 57 --version-status 503 answers 503 with the
    // body "57".
    if (parser.isSet(versionAnswerOption) || parser.isSet(versionStatusOption)) {
        const QByteArray body = parser.isSet(versionAnswerOption) ? parser.value(versionAnswerOption).toUtf8()
                                                                  : QByteArray::number(parser.value(buildOption).toInt());
        const int status = parser.isSet(versionStatusOption) ? parser.value(versionStatusOption).toInt() : 200;
        DemoBehaviour answer = DemoBehaviour::answer(status, body, "text/plain");
        // The delay combines with the fixed answer here; without --version-delay the empty value
        // converts to 0, meaning no wait.
        answer.delay = std::chrono::milliseconds(parser.value(versionDelayOption).toInt());
        service.setBehaviour(QStringLiteral("/api/version-win"), answer);
    } else if (parser.isSet(versionDelayOption)) {
        // With a delay alone the normal answer is kept, so the build from setLatestBuild still
        // applies.
        service.setBehaviour(QStringLiteral("/api/version-win"), DemoBehaviour::late(std::chrono::milliseconds(parser.value(versionDelayOption).toInt())));
    }
    if (parser.isSet(installerOption)) {
        QFile installer(parser.value(installerOption));
        if (!installer.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "tovra-demo-service: cannot read %s\n", qPrintable(installer.fileName()));
            return 2;
        }
        // The whole file is held in memory from here on; changing it on disk later does not change
        // what is served.
        service.setInstaller(installer.readAll());
    }
    // This answer has an empty body and stands in for the normal one, so the bytes from
    // --installer are not sent while it applies, even with status 200.
    if (parser.isSet(downloadStatusOption))
        service.setBehaviour(QStringLiteral("/api/download-win"), DemoBehaviour::answer(parser.value(downloadStatusOption).toInt(), "", "text/plain"));
    if (parser.isSet(peerOption)) {
        if (const QString error = service.addConfigPatchFile(parser.value(peerOption)); !error.isEmpty()) {
            std::fprintf(stderr, "tovra-demo-service: %s\n", qPrintable(error));
            return 2;
        }
    }

    if (parser.isSet(misbehaveOption)) {
        // Has to precede the parsing below, where "newer" and "equal" are worked out from this
        // number: with --client-build 41, "newer" answers 42 and "equal" 41.
        service.setClientBuild(parser.value(clientBuildOption).toInt());
        const QString error = service.setBehavioursFromText(parser.value(misbehaveOption));
        if (!error.isEmpty()) {
            std::fprintf(stderr, "tovra-demo-service: --misbehave: %s\n", qPrintable(error));
            return 2;
        }
    }

    const auto issuer = parser.isSet(unknownCaOption) ? DemoService::Issuer::UnknownCa : DemoService::Issuer::TestCa;
    // The cast cannot lose digits, since the port was limited to 65535 above.
    if (!service.start(quint16(port), parser.isSet(tlsOption), issuer, address)) {
        std::fprintf(stderr, "tovra-demo-service: cannot start (port in use, or the certificates are missing)\n");
        return 1;
    }
    // Printed only after start(), because with port 0 the real port is not known earlier.
    std::printf("Listening on %s\n", qPrintable(service.url().toString()));
    if (service.isTls()) {
        // For curl --cacert: the embedded test CA, written out once.
        QFile ca(QDir(QDir::tempPath()).filePath(QStringLiteral("tovra-demo-test-ca.pem")));
        // Failure to write the file only drops the "Test CA" line; the service keeps running.
        // Leaving this block closes the file, so its contents are complete before the event loop
        // begins. With --unknown-ca the test CA is written all the same, and a client trusting it
        // still rejects the server's certificate.
        if (ca.open(QIODevice::WriteOnly | QIODevice::Truncate) && ca.write(DemoCertificates::testCaPem()) > 0)
            std::printf("Test CA: %s\n", qPrintable(ca.fileName()));
    }
    std::printf("E-mail sign-in: demo@tovra.example, code %s\n", qPrintable(service.accounts().emailCode()));
    std::printf("Login by code: %s joins that subscription\n", qPrintable(DemoAccounts::demoJoinCode()));
    // When stdout is a pipe or file it is buffered, and exec() blocks, so without the flush a
    // script waiting for the URL would see nothing.
    std::fflush(stdout);
    return app.exec();
}
