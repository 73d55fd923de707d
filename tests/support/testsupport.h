#pragma once

#include "core/apperror.h"
#include "core/appstate.h"
#include "core/clock.h"
#include "core/platform.h"
#include "core/preferences.h"

#include <QList>
#include <QStringList>
#include <QTemporaryDir>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

// A platform with fixed answers.
class FakePlatform : public Platform
{
public:
    QString word = QStringLiteral("windows");
    QString id = QStringLiteral("win_TEST");
    QString locale = QStringLiteral("ru_RU");

    // What the program asked for instead of starting an installer or
    // ending itself.
    struct Started {
        QString path;
        QStringList arguments;
    };
    mutable QList<Started> startedInstallers;
    mutable QList<int> exitCodes;
    std::function<void(int)> onExit; // runs when the program asks to end
    bool installerStarts = true;

    QString platformWord() const override { return word; }
    QCoro::Task<QString> deviceId() const override { co_return id; }
    QString localeName() const override { return locale; }
    bool startInstaller(const QString &path, const QStringList &arguments) const override
    {
        startedInstallers.append({path, arguments});
        return installerStarts;
    }
    void exitProcess(int code) const override
    {
        exitCodes.append(code);
        if (onExit)
            onExit(code);
    }
};

// A fresh process-wide state for one test: its own preferences file in a
// temporary folder, a manual clock and short timings where the test sets them.
struct TestEnvironment {
    // `defaultHost` is the service's host at start (the initial host); tests
    // that talk to a local plain-HTTP server pass its address.
    explicit TestEnvironment(Timings timings = Timings(), QString lang = QStringLiteral("en"),
                             QUrl defaultHost = QUrl(QStringLiteral("https://api.tovra.test")));
    // Lets writes still waiting for their turn of the event loop finish, so
    // that no suspended task outlives the test.
    ~TestEnvironment();

    QTemporaryDir dir;
    ManualClock clock{QDateTime(QDate(2026, 1, 5), QTime(12, 0), Qt::UTC)};
    FakePlatform platform;
    std::unique_ptr<Preferences> prefs;
    std::unique_ptr<AppState> state;

    QString prefsPath() const;
};

// Loads a JSON object for a test; fails the test on malformed input.
ServiceConfig configFromJson(const char *json);

// A network list of `count` distinct networks of prefix length `prefix`
// (16 to 24), one per line, from `firstOctet`.0.0.0 on.
QByteArray networkListText(int count, int prefix, int firstOctet);

// The end of a task run to completion by a test: its value or its error.
template<typename T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    // The error as AppError; fails loudly when the task did not fail that way.
    AppError appError() const;
};

template<>
struct Outcome<void> {
    std::exception_ptr error;
    AppError appError() const;
};

AppError rethrowAsAppError(const std::exception_ptr &error);

template<typename T>
AppError Outcome<T>::appError() const
{
    return rethrowAsAppError(error);
}

inline AppError Outcome<void>::appError() const
{
    return rethrowAsAppError(error);
}

namespace detail {
template<typename T>
QCoro::Task<Outcome<T>> catching(QCoro::Task<T> task)
{
    Outcome<T> outcome;
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            outcome.value.emplace(co_await std::move(task));
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}
} // namespace detail

// Runs `task` in a nested event loop until it ends. Unlike QCoro::waitFor it
// also returns when the task throws.
template<typename T>
Outcome<T> runToEnd(QCoro::Task<T> task)
{
    return QCoro::waitFor(detail::catching<T>(std::move(task)));
}
