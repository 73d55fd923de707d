#pragma once

#include "windowmanager.h"

#include <QPointer>
#include <QWindow>

// The window manager over a QWindow (the QML root window). Close prevention
// is an event filter that turns the window's close event into closeRequested.
class QtWindowManager : public WindowManager
{
    Q_OBJECT
public:
    explicit QtWindowManager(QObject *parent = nullptr);

    // The main window; the manager follows it from now on. Until it is set,
    // every call fails.
    void setWindow(QWindow *window);
    QWindow *window() const { return m_window; }

    QCoro::Task<> ensureInitialized() override;
    QCoro::Task<> waitUntilReadyToShow(std::function<void()> onReady) override;
    QCoro::Task<> show() override;
    QCoro::Task<> focus() override;
    QCoro::Task<> hide() override;
    QCoro::Task<> restore() override;
    QCoro::Task<bool> isVisible() override;
    QCoro::Task<bool> isMinimized() override;
    QCoro::Task<bool> isFocused() override;
    QCoro::Task<bool> isPreventClose() override;
    QCoro::Task<> setPreventClose(bool prevent) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWindow *requireWindow() const;
    void onWindowStateChanged(Qt::WindowState state);
    void onActiveChanged();

    QPointer<QWindow> m_window;
    bool m_preventClose = false;
    bool m_wasMinimized = false;
};
