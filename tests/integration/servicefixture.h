#pragma once

#include "core/appstate.h"
#include "demoservice.h"
#include "service/accountapi.h"
#include "service/serviceclient.h"
#include "testsupport.h"

#include <QStringList>
#include <QTcpServer>
#include <QTest>

#include <memory>

// Short time limits for tests against the local stand-in.
inline Timings shortTimings()
{
    Timings timings;
    timings.configRequest = std::chrono::milliseconds(300);
    timings.hostDocument = std::chrono::milliseconds(300);
    timings.hostLookupPatience = std::chrono::milliseconds(100);
    return timings;
}

// An address on 127.0.0.1 where nothing listens: connections are refused.
inline QUrl refusingUrl(const QString &scheme = QStringLiteral("http"))
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QUrl(QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port));
}

// A client of the service as the product builds it, pointed at given hosts,
// trusting the stand-in's test CA, with its notices collected.
struct ServiceFixture {
    explicit ServiceFixture(const QUrl &defaultHost, const QUrl &snippetUrl = QUrl(), const QString &deviceId = QStringLiteral("win_TEST"),
                            Timings timings = shortTimings())
        : env(timings)
    {
        AppState::Setup setup;
        setup.prefs = env.prefs.get();
        setup.platform = &env.platform;
        setup.clock = &env.clock;
        setup.timings = timings;
        setup.deviceId = deviceId;
        setup.lang = QStringLiteral("en");
        setup.localeName = env.platform.locale;
        setup.packageInfo = {QStringLiteral("1.0.0"), QStringLiteral("10")};
        setup.defaultHost = defaultHost;
        setup.snippetUrl = snippetUrl;
        setup.clientToken = token();
        state = std::make_unique<AppState>(std::move(setup));
        client = std::make_unique<ServiceClient>(state.get());
        client->setExtraCaCertificates(DemoCertificates::testCa());
        api = std::make_unique<AccountApi>(client.get());
        QObject::connect(api.get(), &AccountApi::notice, api.get(), [this](const QString &text) { notices.append(text); });
    }

    static QString token() { return QStringLiteral("abc123def456ghi789"); }

    TestEnvironment env;
    std::unique_ptr<AppState> state;
    std::unique_ptr<ServiceClient> client;
    std::unique_ptr<AccountApi> api;
    QStringList notices;
};

// Starts a stand-in that expects the fixture's token.
inline bool startService(DemoService &service, bool tls = false, DemoService::Issuer issuer = DemoService::Issuer::TestCa)
{
    service.setApiToken(ServiceFixture::token());
    return service.start(0, tls, issuer);
}

// Runs a task that must succeed. When it throws, records a test failure and
// yields an empty value (QCoro::waitFor would wait forever instead).
template<typename T>
T awaitOk(QCoro::Task<T> task, const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    Outcome<T> outcome = runToEnd(std::move(task));
    if (!outcome.value) {
        QTest::qFail(qPrintable(QStringLiteral("unexpected failure: ") + errorText(outcome.error)), file, line);
        return T();
    }
    return std::move(*outcome.value);
}
