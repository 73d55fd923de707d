/*
 * Reads the Windows animation switch and reports its changes through a native event filter on the
 * application. The filter is a child of `owner`, which therefore deletes it, and its destructor
 * takes it off the application.
 */
#include "reducedmotion.h"

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QObject>

#include <windows.h>

namespace {

// Windows broadcasts WM_SETTINGCHANGE to top-level windows when the
// "Show animations in Windows" switch is turned.
class AnimationSettingFilter : public QObject, public QAbstractNativeEventFilter
{
public:
    AnimationSettingFilter(QObject *owner, std::function<void()> onChange)
        : QObject(owner)
        , m_onChange(std::move(onChange))
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~AnimationSettingFilter() override
    {
        // The application object may be gone before the owner is; there is then nothing to
        // unregister from.
        if (QCoreApplication *app = QCoreApplication::instance())
            app->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "windows_generic_MSG")
            return false;
        const MSG *msg = static_cast<const MSG *>(message);
        if (msg->message == WM_SETTINGCHANGE && msg->wParam == SPI_SETCLIENTAREAANIMATION)
            m_onChange();
        // False lets the message travel on, so Qt still handles the setting change itself.
        return false;
    }

private:
    std::function<void()> m_onChange;
};

} // namespace

bool desktopTurnsAnimationsOff()
{
    BOOL animations = TRUE;
    if (SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &animations, 0))
        return !animations;
    // If the query fails, animations count as switched on.
    return false;
}

void watchDesktopAnimationSetting(QObject *owner, std::function<void()> onChange)
{
    if (QCoreApplication::instance())
        new AnimationSettingFilter(owner, std::move(onChange));
}
