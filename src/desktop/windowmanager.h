#pragma once

#include <QCoroTask>
#include <QObject>

#include <functional>

// The main window as the client drives it. One per process. Every operation
// is awaited; a failing one throws AppError. The events reach whoever is
// connected to the signals (the window controller while it is attached).
class WindowManager : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Makes the manager usable; called at start and again before every hide,
    // show or active-state query.
    virtual QCoro::Task<> ensureInitialized() = 0;
    // Runs `onReady` once, when the main window can first be shown.
    virtual QCoro::Task<> waitUntilReadyToShow(std::function<void()> onReady) = 0;
    // Shows the window visible and active.
    virtual QCoro::Task<> show() = 0;
    virtual QCoro::Task<> focus() = 0;
    // Hides the window; the process goes on.
    virtual QCoro::Task<> hide() = 0;
    // Brings a minimised window back to its normal size.
    virtual QCoro::Task<> restore() = 0;
    virtual QCoro::Task<bool> isVisible() = 0;
    virtual QCoro::Task<bool> isMinimized() = 0;
    virtual QCoro::Task<bool> isFocused() = 0;
    // While set, the close button does not close the window: closeRequested
    // is emitted instead.
    virtual QCoro::Task<bool> isPreventClose() = 0;
    virtual QCoro::Task<> setPreventClose(bool prevent) = 0;

Q_SIGNALS:
    void closeRequested();
    void minimized();
    void focused();
    void blurred();
    void restored();
};
