#pragma once

// Small awaitables for the product's coroutines: a delay, a signal with a time
// limit, and a time limit around another task. Every wait here ends: by its
// event, by its time limit, because the object it waits on is gone, or, at
// the program's end, by endPendingWaits.

#include "apperror.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

namespace Async {

using std::chrono::milliseconds;

// At the program's end, once no event loop runs any more: ends every wait
// that is still pending (a delay at once, a signal wait as if its sender were
// gone, a time limit with a State error) and resumes the coroutines whose
// waits ended, again until none is left, so that every suspended coroutine
// runs to its end and frees its frame. The owners of those coroutines should
// be gone by then, so that each one only sees that and returns. Objects freed
// with deleteLater meanwhile are freed too. Returns how many suspended
// coroutines it resumed.
int endPendingWaits();

namespace detail {

// Resumes a suspended coroutine from a fresh event-loop turn, so that no
// coroutine runs inside the signal emission that ended its wait.
void resumeLater(std::coroutine_handle<> handle);

// One wait of a coroutine. Every one that exists is known (per thread), so
// that endPendingWaits can end it.
struct WaitState {
    WaitState();
    ~WaitState();
    WaitState(const WaitState &) = delete;
    WaitState &operator=(const WaitState &) = delete;

    std::coroutine_handle<> waiter;
    bool done = false;
    bool abandoned = false; // ended by endPendingWaits, not by its event
    std::unique_ptr<QObject> context = std::make_unique<QObject>();
    std::unique_ptr<QTimer> timer;
};

// Has a constructor on purpose: g++ 12 destroys a brace-initialised aggregate
// operand of co_await twice, so no awaiter here is an aggregate.
struct SuspendUntilDone {
    explicit SuspendUntilDone(std::shared_ptr<WaitState> waitState) : state(std::move(waitState)) {}
    std::shared_ptr<WaitState> state;
    bool await_ready() const noexcept { return state->done; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { state->waiter = handle; }
    void await_resume() const noexcept {}
};

// Marks the wait finished once and wakes the waiter, if one is suspended.
inline void finish(WaitState &state)
{
    if (state.done)
        return;
    state.done = true;
    if (state.timer)
        state.timer->stop();
    if (state.waiter)
        resumeLater(std::exchange(state.waiter, {}));
}

inline void startTimer(const std::shared_ptr<WaitState> &state, milliseconds limit, std::function<void()> onTimeout)
{
    if (limit.count() < 0)
        return;
    state->timer = std::make_unique<QTimer>();
    state->timer->setSingleShot(true);
    QObject::connect(state->timer.get(), &QTimer::timeout, state->context.get(), std::move(onTimeout));
    state->timer->start(limit);
}

} // namespace detail

// Waits for the given time on the event loop.
inline QCoro::Task<> delay(milliseconds duration)
{
    auto state = std::make_shared<detail::WaitState>();
    std::weak_ptr<detail::WaitState> weak = state;
    detail::startTimer(state, duration, [weak] {
        if (auto s = weak.lock())
            detail::finish(*s);
    });
    co_await detail::SuspendUntilDone(state);
}

enum class WaitResult { Signalled, TimedOut, SenderGone };

// Waits for one emission of `signal` by `sender`, at most `limit` (a negative
// limit waits without one). Ends early when the sender is destroyed.
template<typename Sender, typename Signal>
QCoro::Task<WaitResult> waitForSignal(Sender *sender, Signal signal, milliseconds limit)
{
    if (!sender)
        co_return WaitResult::SenderGone;
    auto state = std::make_shared<detail::WaitState>();
    auto result = std::make_shared<WaitResult>(WaitResult::Signalled);
    std::weak_ptr<detail::WaitState> weak = state;
    auto end = [weak, result](WaitResult r) {
        if (auto s = weak.lock(); s && !s->done) {
            *result = r;
            detail::finish(*s);
        }
    };
    QObject::connect(sender, signal, state->context.get(), [end] { end(WaitResult::Signalled); });
    QObject::connect(sender, &QObject::destroyed, state->context.get(), [end] { end(WaitResult::SenderGone); });
    detail::startTimer(state, limit, [end] { end(WaitResult::TimedOut); });
    co_await detail::SuspendUntilDone(state);
    co_return state->abandoned ? WaitResult::SenderGone : *result;
}

namespace detail {

// A failure is kept as an AppError value: other exceptions become a state
// error with their text.
template<typename T>
struct RaceState : WaitState {
    std::optional<T> value;
    std::optional<AppError> error;
    bool timedOut = false;
};

template<>
struct RaceState<void> : WaitState {
    std::optional<AppError> error;
    bool timedOut = false;
};

template<typename T>
QCoro::Task<> runInto(QCoro::Task<T> task, std::shared_ptr<RaceState<T>> state)
{
    try {
        T value = co_await std::move(task);
        if (!state->done)
            state->value.emplace(std::move(value));
    } catch (const std::exception &error) {
        if (!state->done)
            state->error.emplace(AppError::from(error));
    }
    finish(*state);
}

inline QCoro::Task<> runInto(QCoro::Task<> task, std::shared_ptr<RaceState<void>> state)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &error) {
        if (!state->done)
            state->error.emplace(AppError::from(error));
    }
    finish(*state);
}

} // namespace detail

// Awaits `task` for at most `limit`. On time-out it throws AppError::timeout
// with `what`; the task goes on by itself and its result is dropped.
template<typename T>
QCoro::Task<T> withTimeout(QCoro::Task<T> task, milliseconds limit, QString what)
{
    auto state = std::make_shared<detail::RaceState<T>>();
    std::weak_ptr<detail::RaceState<T>> weak = state;
    detail::startTimer(state, limit, [weak] {
        if (auto s = weak.lock(); s && !s->done) {
            s->timedOut = true;
            detail::finish(*s);
        }
    });
    detail::runInto(std::move(task), state);
    co_await detail::SuspendUntilDone(state);
    if (state->abandoned)
        throw AppError::state(what + QStringLiteral(" (the program is ending)"));
    if (state->timedOut)
        throw AppError::timeout(what);
    if (state->error)
        throw *state->error;
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*state->value);
}

} // namespace Async
