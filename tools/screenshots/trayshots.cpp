/*
 * Pictures the tray by running the real tray controller against a still window and an icon that
 * only records what it is given. The controller builds its menu from the state and the window it
 * finds; after a short wait the recorded icon and tooltip and the real menu are painted onto one
 * image and saved. Each picture has its own preferences, state and controller, so the connected
 * and the disconnected one do not affect each other.
 */
#include "trayshots.h"

#include "core/appstate.h"
#include "core/platform.h"
#include "core/preferences.h"
#include "desktop/qttraykit.h"
#include "desktop/traycontroller.h"
#include "desktop/windowcontroller.h"
#include "desktop/windowmanager.h"

#include <QDir>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

// Lives in the unnamed namespace, which keeps it apart from the class of the same name in
// main.cpp.
class ShotPlatform : public Platform
{
public:
    QString platformWord() const override { return QStringLiteral("windows"); }
    QCoro::Task<QString> deviceId() const override { co_return QStringLiteral("win_SCREENSHOT"); }
};

// A window that is either in front or hidden, as the picture needs.
class StillWindow : public WindowManager
{
public:
    explicit StillWindow(bool shown) : m_shown(shown) {}
    QCoro::Task<> ensureInitialized() override { co_return; }
    QCoro::Task<> waitUntilReadyToShow(std::function<void()> onReady) override
    {
        // Runs the callback at once, since there is no window to wait for; it must not be empty.
        onReady();
        co_return;
    }
    QCoro::Task<> show() override { co_return; }
    QCoro::Task<> focus() override { co_return; }
    QCoro::Task<> hide() override { co_return; }
    QCoro::Task<> restore() override { co_return; }
    QCoro::Task<bool> isVisible() override
    {
        const bool shown = m_shown;
        co_return shown;
    }
    QCoro::Task<bool> isMinimized() override { co_return false; }
    QCoro::Task<bool> isFocused() override
    {
        const bool shown = m_shown;
        co_return shown;
    }
    QCoro::Task<bool> isPreventClose() override { co_return true; }
    QCoro::Task<> setPreventClose(bool) override { co_return; }

private:
    bool m_shown;
};

// The real Qt menu and items; the icon only keeps what it is given, since the
// offscreen platform has no notification area.
class ShotIcon : public TrayIcon
{
public:
    QString image;
    QString toolTip;
    // Borrowed, like the pointer passed to setContextMenu().
    TrayMenu *menu = nullptr;
    void setVisible(bool) override {}
    void setToolTip(const QString &text) override { toolTip = text; }
    void setIconImage(const QString &path) override { image = path; }
    void setContextMenu(TrayMenu *m) override { menu = m; }
    void openContextMenu() override {}
};

// Replaces only the icon; the menu and its items still come from the Qt kit, which is what the
// picture is meant to show.
class ShotKit : public QtTrayKit
{
public:
    // Null until createIcon() runs. Ownership goes to the caller there, so this pointer is good
    // only as long as the caller keeps the icon.
    ShotIcon *icon = nullptr;
    std::unique_ptr<TrayIcon> createIcon() override
    {
        auto made = std::make_unique<ShotIcon>();
        icon = made.get();
        return made;
    }
};

// The icon with its tooltip above the opened menu, on a plain panel.
QImage compose(const ShotIcon &icon, QMenu *menu)
{
    // The menu is never shown, so it has to be given its proper size before it is grabbed.
    menu->adjustSize();
    const QPixmap menuPicture = menu->grab();
    const QPixmap iconPicture = QIcon(icon.image).pixmap(32, 32);
    const QFont font = menu->font();
    const QFontMetrics metrics(font);
    const int tipWidth = metrics.horizontalAdvance(icon.toolTip) + 16;
    // The 48 covers the icon and the gaps around the tooltip, the 24 both margins. A menu of 180
    // and a tooltip text of 120 give max(180, 136 + 48, 200) + 24 = 224.
    const int width = std::max({menuPicture.width(), tipWidth + 48, 200}) + 24;
    const int height = 12 + 32 + 12 + menuPicture.height() + 12;
    QImage image(width, height, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so the panel is filled before anything is drawn.
    image.fill(QColor(0x3a, 0x3f, 0x47));
    QPainter painter(&image);
    painter.drawPixmap(12, 12, iconPicture);
    // Starts 8 pixels right of the icon; both are centred on y = 28.
    const QRect tip(12 + 32 + 8, 16, tipWidth, 24);
    painter.fillRect(tip, QColor(0xff, 0xff, 0xe1));
    painter.setPen(Qt::black);
    painter.setFont(font);
    painter.drawText(tip, Qt::AlignCenter, icon.toolTip);
    painter.drawPixmap(12, 12 + 32 + 12, menuPicture);
    return image;
}

bool renderOne(const QString &outDir, const QString &fileName, TunnelStage stage, bool windowShown)
{
    QTemporaryDir prefsDir;
    ShotPlatform platform;
    Preferences prefs(prefsDir.filePath(QStringLiteral("preferences.ini")));
    AppState::Setup setup;
    setup.prefs = &prefs;
    setup.platform = &platform;
    AppState state(std::move(setup));
    state.setVpnState(stage);

    StillWindow manager(windowShown);
    // The second argument is the opposite of "shown", so it has to agree with what the manager
    // reports.
    WindowController window(&manager, !windowShown);
    ShotKit kit;
    TrayController tray(&state, nullptr, &window, &kit);
    tray.buildTray();
    QTest::qWait(20); // the labels settle
    auto *menu = qobject_cast<QtTrayMenu *>(tray.trayMenu());
    if (!kit.icon || !menu)
        return false;
    const QImage image = compose(*kit.icon, menu->menu());
    const QString path = QDir(outDir).filePath(fileName);
    if (!image.save(path)) {
        std::fprintf(stderr, "tovra-screenshots: could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

} // namespace

bool renderTrayMenus(const QString &outDir, const QString &lang)
{
    bool ok = renderOne(outDir, QStringLiteral("tray-connected-%1.png").arg(lang), TunnelStage::Connected, true);
    ok = renderOne(outDir, QStringLiteral("tray-disconnected-%1.png").arg(lang), TunnelStage::Disconnected, false) && ok;
    return ok;
}
