#include "windowcontroller.h"

#include "core/apperror.h"
#include "core/logging.h"
#include "windowmanager.h"

namespace {

void logFailure(const char *what, const std::exception &error)
{
    qCWarning(lcDesktop).noquote() << QString::fromLatin1(what) + AppError::from(error).text();
}

} // namespace

WindowController::WindowController(WindowManager *manager, bool hideOnStart, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
    , m_isWindowVisible(!hideOnStart)
{
}

namespace {

// Shows and focuses the window at start, in that order.
QCoro::Task<> showAndFocus(QPointer<WindowManager> manager)
{
    try {
        co_await manager->show();
        // The manager may be destroyed while show() is awaited; the QPointer is then null and
        // focusing is skipped.
        if (manager)
            co_await manager->focus();
    } catch (const std::exception &error) {
        logFailure("Show window at start failed: ", error);
    }
}

} // namespace

QCoro::Task<> WindowController::showAtStart(WindowManager *manager, bool hideOnStart)
{
    QPointer<WindowManager> guard(manager);
    // Named, not a temporary of the co_await expression: g++ 12 destroys
    // such temporaries twice.
    std::function<void()> onReady = [guard, hideOnStart] {
        // The task is started but not awaited, because onReady returns nothing. showAndFocus
        // therefore has to log its own failures: the try block below cannot catch them.
        if (!hideOnStart && guard)
            showAndFocus(guard);
    };
    try {
        co_await manager->ensureInitialized();
        if (!guard)
            co_return;
        co_await manager->waitUntilReadyToShow(std::move(onReady));
    } catch (const std::exception &error) {
        logFailure("Show window at start failed: ", error);
    }
}

QCoro::Task<> WindowController::attach()
{
    if (!m_manager || m_attached)
        co_return;
    // Set before the wait below, so that a second call made while the first is suspended returns
    // at once and connects nothing twice.
    m_attached = true;
    // Connected before the close button is held back, so that a close request finds its handler as
    // soon as prevention takes effect. The lambda drops the returned task; the coroutine runs on
    // by itself.
    connect(m_manager, &WindowManager::closeRequested, this, [this] { onCloseRequested(); });
    connect(m_manager, &WindowManager::minimized, this, &WindowController::onMinimized);
    connect(m_manager, &WindowManager::focused, this, &WindowController::onShownOrFocused);
    connect(m_manager, &WindowManager::restored, this, &WindowController::onShownOrFocused);
    connect(m_manager, &WindowManager::blurred, this, &WindowController::onBlurred);
    try {
        co_await m_manager->setPreventClose(true);
    } catch (const std::exception &error) {
        logFailure("Failed to hold back the window's close button: ", error);
    }
}

void WindowController::detach()
{
    // Removes all connections from the manager to this object, the closeRequested lambda included,
    // since this is its context object. With the flag cleared, attach() can connect again.
    if (m_manager)
        m_manager->disconnect(this);
    m_attached = false;
}

QCoro::Task<> WindowController::onCloseRequested()
{
    QPointer<WindowController> self(this);
    QPointer<WindowManager> manager = m_manager;
    bool prevented = false;
    try {
        prevented = co_await manager->isPreventClose();
    } catch (const std::exception &error) {
        logFailure("Failed to check close prevention: ", error);
        prevented = true;
    }
    if (!self || !prevented)
        co_return;
    if (m_canHideToTray && !m_canHideToTray()) {
        qCInfo(lcDesktop) << "Window closed with no tray icon to bring it back: quitting";
        Q_EMIT quitRequested();
        co_return;
    }
    m_closedToTray = true;
    co_await hideMainWindowToTray();
    if (self)
        Q_EMIT windowStateChanged();
}

void WindowController::onMinimized()
{
    m_isWindowVisible = false;
    Q_EMIT windowStateChanged();
}

void WindowController::onShownOrFocused()
{
    m_isWindowVisible = true;
    Q_EMIT windowStateChanged();
}

void WindowController::onBlurred()
{
    Q_EMIT windowStateChanged();
}

QCoro::Task<bool> WindowController::isMainWindowActiveForTray()
{
    QPointer<WindowController> self(this);
    QPointer<WindowManager> manager = m_manager;
    try {
        if (!manager)
            throw AppError::state(QStringLiteral("no window manager"));
        co_await manager->ensureInitialized();
        if (!manager)
            throw AppError::state(QStringLiteral("no window manager"));
        if (!co_await manager->isVisible())
            co_return false;
        if (!manager)
            throw AppError::state(QStringLiteral("no window manager"));
        if (co_await manager->isMinimized())
            co_return false;
        if (!manager)
            throw AppError::state(QStringLiteral("no window manager"));
        const bool focused = co_await manager->isFocused();
        co_return focused;
    } catch (const std::exception &error) {
        logFailure("Failed to check window active state: ", error);
    }
    co_return self ? m_isWindowVisible : false;
}

QCoro::Task<> WindowController::hideMainWindowToTray()
{
    QPointer<WindowController> self(this);
    QPointer<WindowManager> manager = m_manager;
    std::optional<AppError> failure;
    try {
        if (!manager)
            throw AppError::state(QStringLiteral("no window manager"));
        co_await manager->ensureInitialized();
        if (!manager)
            throw AppError::state(QStringLiteral("no window manager"));
        co_await manager->hide();
    } catch (const std::exception &error) {
        failure = AppError::from(error);
    }
    if (!self)
        co_return;
    // Cleared after a failed hide as well: the flag follows the request, and the failure only
    // reaches the log.
    m_isWindowVisible = false;
    if (failure)
        logFailure("Hide window to tray failed: ", *failure);
}

QCoro::Task<> WindowController::showMainWindowFromTray()
{
    QPointer<WindowController> self(this);
    QPointer<WindowManager> manager = m_manager;
    std::optional<AppError> failure;
    bool preventionLifted = false;
    try {
        const auto present = [&manager] {
            if (!manager)
                throw AppError::state(QStringLiteral("no window manager"));
        };
        present();
        co_await manager->ensureInitialized();
        present();
        // Close prevention is lifted while the window comes back and set
        // again afterwards.
        const bool wasPrevented = co_await manager->isPreventClose();
        present();
        if (wasPrevented) {
            co_await manager->setPreventClose(false);
            preventionLifted = true;
            present();
        }
        if (co_await manager->isMinimized()) {
            present();
            co_await manager->restore();
        }
        present();
        co_await manager->show();
        present();
        co_await manager->focus();
        if (preventionLifted) {
            present();
            co_await manager->setPreventClose(true);
            preventionLifted = false;
        }
    } catch (const std::exception &error) {
        failure = AppError::from(error);
    }
    // A failed step must not leave the close button closing the window.
    if (preventionLifted && manager) {
        try {
            co_await manager->setPreventClose(true);
        } catch (const std::exception &) {
        }
    }
    if (!self)
        co_return;
    m_isWindowVisible = true;
    m_closedToTray = false;
    if (failure)
        logFailure("Show window from tray failed: ", *failure);
}
