/*
 * Runs nftables scripts one after another on a single worker thread and gives each result back to
 * the awaiting coroutine: run queues the work, runNow does it with a context that stays open
 * between scripts.
 */
#include "nftables.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>

#include <nftables/libnftables.h>

#include <memory>

Nftables::Nftables()
{
    m_thread.setMaxThreadCount(1);
    // A negative timeout keeps the idle thread alive, so later scripts reuse it.
    m_thread.setExpiryTimeout(-1);
}

Nftables::~Nftables()
{
    // Queued scripts use this object and its context, so they must finish before the context is
    // freed.
    m_thread.waitForDone();
    if (m_context)
        nft_ctx_free(m_context);
}

QCoro::Task<Nftables::Result> Nftables::run(QString script)
{
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> done = promise->future();
    promise->start();
    m_thread.start([this, promise, text = script.toUtf8()] {
        promise->addResult(runNow(text));
        promise->finish();
    });
    co_return co_await done;
}

Nftables::Result Nftables::runNow(const QByteArray &script)
{
    const std::lock_guard lock(m_mutex);
    if (!m_context) {
        m_context = nft_ctx_new(NFT_CTX_DEFAULT);
        if (!m_context)
            return {false, QStringLiteral("libnftables could not make a context"), {}};
        nft_ctx_buffer_output(m_context);
        nft_ctx_buffer_error(m_context);
    }
    Result result;
    result.ok = nft_run_cmd_from_buffer(m_context, script.constData()) == 0;
    // Reading a buffer empties it for the next script.
    result.output = QString::fromUtf8(nft_ctx_get_output_buffer(m_context));
    result.error = QString::fromUtf8(nft_ctx_get_error_buffer(m_context)).trimmed();
    return result;
}
