#pragma once

#include <QCoroTask>
#include <QString>
#include <QThreadPool>

#include <mutex>

struct nft_ctx;

// nftables inside the service's own process (libnftables), one script at a
// time on a thread of its own. One context serves the whole life of the
// service: a process that changes nftables and exits waits in its last step
// for the kernel to retire what the change removed (25-40 ms after every
// change that drops rules or elements), which an open context never does;
// and no `nft` process is started per change. The thread keeps a large set
// load (tens of milliseconds) off the event loop.
class Nftables
{
public:
    struct Result {
        bool ok = false;
        QString error;  // what nft said, when not ok
        QString output; // what a listing printed
    };

    Nftables();
    ~Nftables();
    Nftables(const Nftables &) = delete;
    Nftables &operator=(const Nftables &) = delete;

    // Runs `script` as `nft -f` would: one transaction.
    QCoro::Task<Result> run(QString script);

private:
    Result runNow(const QByteArray &script);

    QThreadPool m_thread;
    std::mutex m_mutex; // the context, made on first use
    nft_ctx *m_context = nullptr;
};
