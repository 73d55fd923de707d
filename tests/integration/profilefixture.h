#pragma once

#include "servicefixture.h"
#include "ui/noticecenter.h"
#include "ui/profileviewmodel.h"

#include <QSignalSpy>

// The profile's view models against a real local stand-in over HTTPS, as the
// product wires them, with every notice collected in order.
struct ProfileFixture {
    explicit ProfileFixture(DemoService &service, const QString &deviceId = QStringLiteral("win_TEST"))
        : svc(service.url(), QUrl(), deviceId)
        , notices(std::chrono::milliseconds(3000))
        , profile(svc.state.get(), &notices)
    {
        profile.setService(svc.client.get());
        QObject::connect(&notices, &NoticeCenter::changed, &notices, [this] {
            if (notices.isVisible() && notices.serial() != lastSerial) {
                lastSerial = notices.serial();
                shown.append(notices.text());
            }
        });
    }

    AppState &state() { return *svc.state; }
    // Loads the configuration as the home screen would have before.
    void load() { awaitOk(svc.client->loadConfig()); }
    QStringList deviceIds() const
    {
        QStringList ids;
        for (const QVariant &row : profile.devices())
            ids.append(row.toMap().value(QStringLiteral("deviceId")).toString());
        return ids;
    }

    ServiceFixture svc;
    NoticeCenter notices;
    ProfileViewModel profile;
    QStringList shown;
    int lastSerial = 0;
};

// Runs a task without a value that must not fail.
inline void awaitDone(QCoro::Task<> task, const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    const Outcome<void> outcome = runToEnd(std::move(task));
    if (outcome.error)
        QTest::qFail(qPrintable(QStringLiteral("unexpected failure: ") + errorText(outcome.error)), file, line);
}

// A stand-in over HTTPS with the fixture's token.
inline bool startTlsService(DemoService &service)
{
    return startService(service, true);
}
