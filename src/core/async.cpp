#include "async.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>
#include <deque>
#include <vector>

namespace Async {

namespace detail {

namespace {

// A wake-up posted to the event loop; its handle is cleared once resumed, so
// that the posted call and endPendingWaits never both resume it.
struct Wakeup {
    std::coroutine_handle<> handle;
};

struct Pending {
    std::vector<WaitState *> waits;              // every wait that exists
    std::deque<std::shared_ptr<Wakeup>> wakeups; // posted and not yet run
};

Pending &pending()
{
    thread_local Pending instance;
    return instance;
}

// By value: the queue's own copy goes here.
void resume(std::shared_ptr<Wakeup> wakeup)
{
    auto &wakeups = pending().wakeups;
    wakeups.erase(std::remove(wakeups.begin(), wakeups.end(), wakeup), wakeups.end());
    if (auto handle = std::exchange(wakeup->handle, {}))
        handle.resume();
}

} // namespace

WaitState::WaitState()
{
    pending().waits.push_back(this);
}

WaitState::~WaitState()
{
    auto &waits = pending().waits;
    waits.erase(std::remove(waits.begin(), waits.end(), this), waits.end());
}

void resumeLater(std::coroutine_handle<> handle)
{
    auto wakeup = std::make_shared<Wakeup>(Wakeup{handle});
    pending().wakeups.push_back(wakeup);
    QTimer::singleShot(0, [wakeup] { resume(wakeup); });
}

} // namespace detail

int endPendingWaits()
{
    detail::Pending &pending = detail::pending();
    int resumed = 0;
    // A coroutine that goes on after its wait may begin another one, which
    // the next round ends; the bound only guards against one that never stops.
    for (int round = 0; round < 1000; ++round) {
        // Ending a wait only posts its wake-up: no wait goes away meanwhile.
        const std::vector<detail::WaitState *> waits = pending.waits;
        for (detail::WaitState *wait : waits) {
            if (wait->done)
                continue;
            wait->abandoned = true;
            detail::finish(*wait);
        }
        if (pending.wakeups.empty())
            break;
        while (!pending.wakeups.empty()) {
            detail::resume(pending.wakeups.front());
            ++resumed;
        }
    }
    if (QCoreApplication::instance())
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return resumed;
}

} // namespace Async
