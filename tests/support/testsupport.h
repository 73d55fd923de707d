#pragma once

#include "core/appstate.h"
#include "core/clock.h"
#include "core/platform.h"
#include "core/preferences.h"

#include <QTemporaryDir>

#include <memory>

// A platform with fixed answers.
class FakePlatform : public Platform
{
public:
    QString word = QStringLiteral("windows");
    QString id = QStringLiteral("win_TEST");
    QString locale = QStringLiteral("ru_RU");

    QString platformWord() const override { return word; }
    QCoro::Task<QString> deviceId() const override { co_return id; }
    QString localeName() const override { return locale; }
};

// A fresh process-wide state for one test: its own preferences file in a
// temporary folder, a manual clock and short timings where the test sets them.
struct TestEnvironment {
    explicit TestEnvironment(Timings timings = Timings(), QString lang = QStringLiteral("en"));

    QTemporaryDir dir;
    ManualClock clock{QDateTime(QDate(2026, 1, 5), QTime(12, 0), Qt::UTC)};
    FakePlatform platform;
    std::unique_ptr<Preferences> prefs;
    std::unique_ptr<AppState> state;

    QString prefsPath() const;
};

// Loads a JSON object for a test; fails the test on malformed input.
ServiceConfig configFromJson(const char *json);
