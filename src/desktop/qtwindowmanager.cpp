/*
 * Drives one QWindow through the WindowManager coroutines and reports its changes as signals.
 * setWindow() has to come first: requireWindow() throws inside the coroutine, so the error reaches
 * whoever awaits the task. None of the coroutines suspends, and QCoro tasks start at once, so the
 * window has been acted on by the time a call returns.
 */
#include "qtwindowmanager.h"

#include "core/apperror.h"

#include <QEvent>

QtWindowManager::QtWindowManager(QObject *parent)
    : WindowManager(parent)
{
}

void QtWindowManager::setWindow(QWindow *window)
{
    // The old window is detached first, so setting the same one twice does not double the signals.
    // Passing null only detaches.
    if (m_window) {
        m_window->removeEventFilter(this);
        m_window->disconnect(this);
    }
    m_window = window;
    if (!window)
        return;
    // Taken from the window itself, so one that is already minimized here still gives restored()
    // when it comes back.
    m_wasMinimized = window->windowStates().testFlag(Qt::WindowMinimized);
    window->installEventFilter(this);
    connect(window, &QWindow::windowStateChanged, this, &QtWindowManager::onWindowStateChanged);
    connect(window, &QWindow::activeChanged, this, &QtWindowManager::onActiveChanged);
}

QWindow *QtWindowManager::requireWindow() const
{
    if (!m_window)
        throw AppError::state(QStringLiteral("the main window does not exist"));
    return m_window;
}

QCoro::Task<> QtWindowManager::ensureInitialized()
{
    requireWindow();
    co_return;
}

QCoro::Task<> QtWindowManager::waitUntilReadyToShow(std::function<void()> onReady)
{
    // The QML root exists once it is set here: it can be shown at once.
    requireWindow();
    if (onReady)
        onReady();
    co_return;
}

QCoro::Task<> QtWindowManager::show()
{
    QWindow *window = requireWindow();
    window->show();
    window->raise();
    window->requestActivate();
    co_return;
}

QCoro::Task<> QtWindowManager::focus()
{
    QWindow *window = requireWindow();
    window->raise();
    window->requestActivate();
    co_return;
}

QCoro::Task<> QtWindowManager::hide()
{
    requireWindow()->hide();
    co_return;
}

QCoro::Task<> QtWindowManager::restore()
{
    QWindow *window = requireWindow();
    // Clears just the minimized flag, so a window that was also maximized comes back maximized.
    window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
    co_return;
}

QCoro::Task<bool> QtWindowManager::isVisible()
{
    const bool visible = requireWindow()->isVisible();
    co_return visible;
}

QCoro::Task<bool> QtWindowManager::isMinimized()
{
    const bool minimized = requireWindow()->windowStates().testFlag(Qt::WindowMinimized);
    co_return minimized;
}

QCoro::Task<bool> QtWindowManager::isFocused()
{
    const bool active = requireWindow()->isActive();
    co_return active;
}

QCoro::Task<bool> QtWindowManager::isPreventClose()
{
    requireWindow();
    const bool prevent = m_preventClose;
    co_return prevent;
}

QCoro::Task<> QtWindowManager::setPreventClose(bool prevent)
{
    requireWindow();
    m_preventClose = prevent;
    co_return;
}

bool QtWindowManager::eventFilter(QObject *watched, QEvent *event)
{
    // Returning true keeps the event from the window, and ignoring it tells Qt that the close was
    // declined. The flag is read at each close, so setPreventClose() takes effect from the next
    // one.
    if (watched == m_window && event->type() == QEvent::Close && m_preventClose) {
        // The window stays; the listeners decide what a close means.
        event->ignore();
        Q_EMIT closeRequested();
        return true;
    }
    return WindowManager::eventFilter(watched, event);
}

// The signal comes for every state change, so the previous value is needed to pick out the two
// that matter. Normal to maximized emits nothing; minimized to maximized emits restored().
void QtWindowManager::onWindowStateChanged(Qt::WindowState state)
{
    const bool nowMinimized = state == Qt::WindowMinimized;
    if (nowMinimized && !m_wasMinimized)
        Q_EMIT minimized();
    else if (!nowMinimized && m_wasMinimized)
        Q_EMIT restored();
    m_wasMinimized = nowMinimized;
}

void QtWindowManager::onActiveChanged()
{
    if (m_window && m_window->isActive())
        Q_EMIT focused();
    else
        Q_EMIT blurred();
}
