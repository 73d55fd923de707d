/*
 * Keeps a tray icon and its three-entry menu in step with the tunnel and the window, and turns
 * clicks into calls on the connection and window controllers. Stage changes reach
 * updateTrayIconForStage, window changes reach updateTrayMenu, and both do nothing while there is
 * no icon. The actions are coroutines: the objects they use may be destroyed during a wait, so
 * they hold QPointers and test them afterwards. m_isQuitting, once set, blocks further toggling,
 * rebuilding and a second quit.
 */
#include "traycontroller.h"

#include "connection/connectioncontroller.h"
#include "core/apperror.h"
#include "core/appstate.h"
#include "core/async.h"
#include "core/logging.h"
#include "core/platform.h"
#include "traykit.h"
#include "windowcontroller.h"

#include <QCoreApplication>

namespace {

// The text arrives in a variable, which the translation tools cannot extract; callers therefore
// mark each literal with QT_TRANSLATE_NOOP under the same "Tray" context.
QString trayText(const char *text)
{
    return QCoreApplication::translate("Tray", text);
}

} // namespace

TrayController::TrayController(AppState *state, ConnectionController *connection, WindowController *window, TrayKit *kit,
                               QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_connection(connection)
    , m_window(window)
    , m_kit(kit)
{
    connect(state, &AppState::vpnStateChanged, this, &TrayController::updateTrayIconForStage);
    if (window) {
        connect(window, &WindowController::windowStateChanged, this, [this] { updateTrayMenu(); });
        connect(window, &WindowController::quitRequested, this, [this] { onExitAppClicked(); });
        // The window asks this at the time of need, so the answer follows the icon: false before
        // it is built, after tearDown, or when the kit made none.
        window->setCanHideToTray([self = QPointer<TrayController>(this)] { return self && self->m_trayIcon; });
    }
}

TrayController::~TrayController()
{
    // The window may outlive this object, so the callback is taken back before the icon goes.
    if (m_window)
        m_window->setCanHideToTray({});
    tearDown();
}

QString TrayController::iconPath(TunnelStage stage)
{
    // Stages between connected and disconnected count as not connected, here and in the tooltip
    // and toggle label.
    return stage == TunnelStage::Connected ? QStringLiteral(":/assets/green.ico") : QStringLiteral(":/assets/red.ico");
}

QString TrayController::toolTip(TunnelStage stage)
{
    return QStringLiteral("Tovra") + QStringLiteral(" - ")
        + (stage == TunnelStage::Connected ? trayText(QT_TRANSLATE_NOOP("Tray", "Connected"))
                                           : trayText(QT_TRANSLATE_NOOP("Tray", "Disconnected")));
}

QString TrayController::showLabel(bool windowActive)
{
    return windowActive ? trayText(QT_TRANSLATE_NOOP("Tray", "Hide")) : trayText(QT_TRANSLATE_NOOP("Tray", "Show"));
}

QString TrayController::toggleLabel(TunnelStage stage)
{
    return stage == TunnelStage::Connected ? trayText(QT_TRANSLATE_NOOP("Tray", "Disconnect"))
                                           : trayText(QT_TRANSLATE_NOOP("Tray", "Connect"));
}

QString TrayController::quitLabel()
{
    return trayText(QT_TRANSLATE_NOOP("Tray", "Quit"));
}

std::vector<TrayMenuItem *> TrayController::trayMenuItems() const
{
    // The pointers are borrowed: they dangle once tearDown has run.
    std::vector<TrayMenuItem *> items;
    for (const auto &item : m_trayMenuItems)
        items.push_back(item.get());
    return items;
}

void TrayController::buildTray()
{
    // If the kit made no icon last time, m_trayIcon is still null and a later call tries again.
    if (m_trayIcon || m_isQuitting || m_state->platform().isMobile())
        return;
    m_trayIcon = m_kit->createIcon();
    if (!m_trayIcon)
        return;
    TrayIcon *icon = m_trayIcon.get();
    icon->setVisible(true);
    connect(icon, &TrayIcon::clicked, this, [this] { openTrayMenuFromLeftClick(); });
    connect(icon, &TrayIcon::rightClicked, this, [this] { toggleVpnFromTray(); });
    icon->setToolTip(QStringLiteral("Tovra"));
    // The icon must already be in m_trayIcon, or this returns early. The toggle item does not
    // exist yet; its label is set at the end of buildTrayMenu.
    updateTrayIconForStage(m_state->vpnState());
    buildTrayMenu(icon);
}

void TrayController::buildTrayAndShowWindow(bool hideOnStart)
{
    buildTray();
    if (!m_window || m_state->platform().isMobile())
        return;
    // With hideOnStart the window is left alone even without an icon; only the log tells how to
    // reach it.
    if (!hideOnStart)
        m_window->showMainWindowFromTray();
    else if (!m_trayIcon)
        qCInfo(lcDesktop) << "Started hidden with no tray icon; starting Tovra again shows the window";
}

void TrayController::buildTrayMenu(TrayIcon *icon)
{
    // Without a menu the icon stays, and a right click still toggles the tunnel.
    m_trayMenu = m_kit->createMenu();
    if (!m_trayMenu)
        return;
    m_trayMenuItems.clear();
    m_trayShowItem = nullptr;
    m_trayToggleItem = nullptr;

    const auto onShow = [this] { onShowWindowClicked(); };
    const auto onToggle = [this] { toggleVpnFromTray(); };
    const auto onQuit = [this] { onExitAppClicked(); };
    const std::function<void()> handlers[] = {onShow, onToggle, onQuit};
    // Quit has no slot because its label does not follow any state.
    TrayMenuItem **slots[] = {&m_trayShowItem, &m_trayToggleItem, nullptr};
    // The first two labels are provisional; updateTrayMenu below replaces them with the real
    // state.
    const QString labels[] = {showLabel(false), toggleLabel(TunnelStage::Disconnected), quitLabel()};
    for (int i = 0; i < 3; ++i) {
        // An item the kit cannot make is left out, and the others keep their order.
        if (auto item = m_kit->createMenuItem(labels[i])) {
            connect(item.get(), &TrayMenuItem::clicked, this, handlers[i]);
            m_trayMenu->addItem(item.get());
            if (slots[i])
                *slots[i] = item.get();
            // The menu does not own its items, so they are kept here. Moving the unique_ptr leaves
            // the item at its address, and the pointers taken above stay valid.
            m_trayMenuItems.push_back(std::move(item));
        }
        if (i < 2)
            m_trayMenu->addSeparator();
    }
    icon->setContextMenu(m_trayMenu.get());
    updateTrayMenu();
}

void TrayController::tearDown()
{
    // The order matters: the borrowed pointers are cleared before their items die, and the icon
    // lets go of the menu before the menu is destroyed.
    m_trayShowItem = nullptr;
    m_trayToggleItem = nullptr;
    if (m_trayIcon)
        m_trayIcon->setContextMenu(nullptr);
    m_trayMenuItems.clear();
    m_trayMenu.reset();
    m_trayIcon.reset();
}

void TrayController::setToggleLabel(TunnelStage stage)
{
    if (m_trayToggleItem)
        m_trayToggleItem->setLabel(toggleLabel(stage));
}

QCoro::Task<> TrayController::updateTrayMenu()
{
    if (m_state->platform().isMobile() || !m_trayIcon)
        co_return;
    QPointer<TrayController> self(this);
    bool active = false;
    if (m_window)
        active = co_await m_window->isMainWindowActiveForTray();
    // The icon may have been torn down while the window was answering, even if this object still
    // exists.
    if (!self || !m_trayIcon)
        co_return;
    if (m_trayShowItem)
        m_trayShowItem->setLabel(showLabel(active));
    // The stage is read after the wait, so a change during it is not overwritten with an old
    // label.
    setToggleLabel(m_state->vpnState());
    Q_EMIT trayUpdated();
}

void TrayController::updateTrayIconForStage(TunnelStage stage)
{
    if (m_state->platform().isMobile() || !m_trayIcon)
        return;
    m_trayIcon->setIconImage(iconPath(stage));
    m_trayIcon->setToolTip(toolTip(stage));
    // The toggle label changes at once, since updateTrayMenu may first have to wait for the
    // window. trayUpdated can therefore be emitted twice for one stage change.
    setToggleLabel(stage);
    Q_EMIT trayUpdated();
    updateTrayMenu();
}

QCoro::Task<> TrayController::toggleVpnFromTray()
{
    QPointer<ConnectionController> connection = m_connection;
    // A click during a running connect, disconnect or automatic reconnect is dropped, not queued.
    if (!connection || connection->isBusy() || connection->isAutoReconnecting() || m_isQuitting)
        co_return;
    QPointer<TrayController> self(this);
    try {
        if (m_state->vpnState() == TunnelStage::Connected)
            co_await connection->disconnectVpn();
        else
            co_await connection->connectVpn();
    } catch (const std::exception &error) {
        // The error stops here, so the labels are still refreshed below after a failure.
        qCWarning(lcDesktop).noquote() << QStringLiteral("Tray connect or disconnect failed: ") + AppError::from(error).text();
    }
    if (self)
        co_await updateTrayMenu();
}

QCoro::Task<> TrayController::openTrayMenuFromLeftClick()
{
    QPointer<TrayController> self(this);
    // Labels are refreshed first, so that the menu opens with the current ones.
    co_await updateTrayMenu();
    if (self && m_trayIcon)
        m_trayIcon->openContextMenu();
}

QCoro::Task<> TrayController::onShowWindowClicked()
{
    QPointer<TrayController> self(this);
    QPointer<WindowController> window = m_window;
    if (!window)
        co_return;
    if (co_await window->isMainWindowActiveForTray()) {
        // The window may have gone while it was being asked, so it is tested again in both
        // branches.
        if (window)
            co_await window->hideMainWindowToTray();
    } else if (window) {
        co_await window->showMainWindowFromTray();
    }
    if (self)
        co_await updateTrayMenu();
}

QCoro::Task<> TrayController::onExitAppClicked()
{
    if (m_isQuitting)
        co_return;
    // Set before the first wait, so that a second Quit during it returns at once.
    m_isQuitting = true;
    QPointer<TrayController> self(this);
    QPointer<ConnectionController> connection = m_connection;
    if (connection) {
        const auto answer = co_await connection->requestQuit();
        // A disconnect already under way: let it finish before leaving, so
        // the tunnel is down when the program ends.
        if (answer == ConnectionController::QuitAnswer::Cancel && connection && connection->isBusy()) {
            const auto &timings = m_state->timings();
            co_await Async::waitForSignal(connection.data(), &ConnectionController::isBusyChanged,
                                          timings.tunnelStop + timings.stopWaitLimit);
        }
    }
    if (!self)
        co_return;
    // The icon is removed explicitly, so that this does not depend on the destructor running
    // during the exit.
    tearDown();
    m_state->platform().exitProcess(0);
}
