/*
 * Builds a tray icon and menu from the kit and keeps both in step with the tunnel stage and the
 * window. Stage changes go straight to the picture, tooltip and toggle label, while the show/hide
 * label needs an answer from the window that may come later. User actions enter through signals
 * whose handlers start coroutines nobody awaits, so these look again, after waiting, at whatever
 * may have gone meanwhile. A snapshot of the window's state, guarded by a generation counter,
 * serves label and click alike while the menu is open. Quitting waits for the disconnect, then
 * frees the tray and ends the process.
 */
#include "traycontroller.h"

#include "connection/connectioncontroller.h"
#include "core/apperror.h"
#include "core/appstate.h"
#include "core/logging.h"
#include "core/platform.h"
#include "traykit.h"
#include "windowcontroller.h"

#include <QCoreApplication>
#include <QTimer>

namespace {

QString trayText(const char *text)
{
    // The context must stay equal to the "Tray" in the QT_TRANSLATE_NOOP marks below, or the
    // lookup misses the extracted strings.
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
        // The QPointer makes the callback answer false, not touch a dead object, should it be
        // called after this controller is gone.
        window->setCanHideToTray([self = QPointer<TrayController>(this)] { return self && self->canHideWindow(); });
    }
}

TrayController::~TrayController()
{
    if (m_window)
        m_window->setCanHideToTray({});
    // Frees the parts at once: a deferred deletion would need an event loop that may no longer
    // run.
    release(Release::Now);
}

QString TrayController::iconPath(TunnelStage stage)
{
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
    // The same test toggleVpnFromTray makes, so label and action agree: every stage but Connected,
    // in-between ones included, offers "Connect".
    return stage == TunnelStage::Connected ? trayText(QT_TRANSLATE_NOOP("Tray", "Disconnect"))
                                           : trayText(QT_TRANSLATE_NOOP("Tray", "Connect"));
}

QString TrayController::quitLabel()
{
    return trayText(QT_TRANSLATE_NOOP("Tray", "Quit"));
}

QStringList TrayController::noTrayTip()
{
    return {trayText(QT_TRANSLATE_NOOP("Tray", "No notification area")),
            trayText(QT_TRANSLATE_NOOP("Tray", "This desktop shows no tray icon for Tovra, so closing the window quits Tovra."))};
}

std::vector<TrayMenuItem *> TrayController::trayMenuItems() const
{
    std::vector<TrayMenuItem *> items;
    for (const auto &item : m_trayMenuItems)
        items.push_back(item.get());
    return items;
}

bool TrayController::canHideWindow() const
{
    if (m_trayIcon)
        return true;
    // Reached without an icon: before buildTray the desktop's answer decides, and once the kit has
    // been asked in vain the result stays false.
    return !m_trayAsked && !m_isQuitting && m_kit->isTrayAvailable();
}

void TrayController::buildTray()
{
    if (m_trayIcon || m_isQuitting)
        return;
    // Set before the kit is asked, so from here on canHideWindow relies on the icon alone.
    m_trayAsked = true;
    m_trayIcon = m_kit->createIcon();
    if (!m_trayIcon) {
        // Closing the window quits (there is nothing to bring it back from):
        // say so once, unless a warning is already showing.
        if (m_state->tipsOverride().isEmpty())
            m_state->setTipsOverride({noTrayTip()});
        return;
    }
    TrayIcon *icon = m_trayIcon.get();
    // The picture goes first, so the icon never shows without one.
    icon->setIconImage(iconPath(m_state->vpnState()));
    icon->setVisible(true);
    connect(icon, &TrayIcon::clicked, this, [this] { openTrayMenuFromLeftClick(); });
    connect(icon, &TrayIcon::rightClicked, this, [this] { toggleVpnFromTray(); });
    icon->setToolTip(QStringLiteral("Tovra"));
    // Replaces the plain tooltip with the current stage, which may have changed before there was
    // an icon to update.
    updateTrayIconForStage(m_state->vpnState());
    buildTrayMenu(icon);
}

void TrayController::buildTrayAndShowWindow(bool hideOnStart)
{
    buildTray();
    if (!m_window)
        return;
    // A close during start-up outranks hideOnStart: with an icon the window stays hidden even if
    // it was meant to be shown.
    if (m_window->isClosedToTray()) {
        if (m_trayIcon) {
            qCInfo(lcDesktop) << "The window was closed during start-up: it stays in the tray";
            return;
        }
        // Closed for a tray that did not come: nothing else could bring it back.
        qCInfo(lcDesktop) << "The window was closed during start-up, but there is no tray icon: showing it again";
        m_window->showMainWindowFromTray();
        return;
    }
    if (!hideOnStart)
        m_window->showMainWindowFromTray();
    else if (!m_trayIcon)
        qCInfo(lcDesktop) << "Started hidden with no tray icon; starting Tovra again shows the window";
}

void TrayController::buildTrayMenu(TrayIcon *icon)
{
    m_trayMenu = m_kit->createMenu();
    if (!m_trayMenu)
        return;
    m_trayMenuItems.clear();
    m_trayShowItem = nullptr;
    m_trayToggleItem = nullptr;
    connect(m_trayMenu.get(), &TrayMenu::aboutToShow, this, [this] { onMenuAboutToShow(); });
    connect(m_trayMenu.get(), &TrayMenu::aboutToHide, this, &TrayController::onMenuAboutToHide);

    const auto onShow = [this] { onShowWindowClicked(); };
    const auto onToggle = [this] { toggleVpnFromTray(); };
    const auto onQuit = [this] { onExitAppClicked(); };
    const std::function<void()> handlers[] = {onShow, onToggle, onQuit};
    // Runs parallel to handlers and labels, index by index. Quit has no slot because its label
    // never changes after creation.
    TrayMenuItem **slots[] = {&m_trayShowItem, &m_trayToggleItem, nullptr};
    const QString labels[] = {showLabel(false), toggleLabel(TunnelStage::Disconnected), quitLabel()};
    for (int i = 0; i < 3; ++i) {
        // An item the kit cannot make is skipped and its slot stays null, which is why the label
        // setters test for null.
        if (auto item = m_kit->createMenuItem(labels[i])) {
            connect(item.get(), &TrayMenuItem::clicked, this, handlers[i]);
            m_trayMenu->addItem(item.get());
            if (slots[i])
                *slots[i] = item.get();
            // Moving the unique_ptr leaves the item where it is on the heap, so the raw pointers
            // stored above stay valid.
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
    release(Release::Later);
}

void TrayController::release(Release when)
{
    m_trayShowItem = nullptr;
    m_trayToggleItem = nullptr;
    m_windowActiveAtMenuOpen.reset();
    // Makes a window answer still under way, or a reset still queued, count as outdated.
    ++m_menuGeneration;
    if (m_trayIcon) {
        // Detached first because the menu must outlive the icon's use of it.
        m_trayIcon->setContextMenu(nullptr);
        m_trayIcon->setVisible(false);
    }
    // The icon goes before the menu it shows, the menu before its items.
    std::vector<std::unique_ptr<QObject>> parts;
    parts.push_back(std::move(m_trayIcon));
    parts.push_back(std::move(m_trayMenu));
    for (auto &item : m_trayMenuItems)
        parts.push_back(std::move(item));
    m_trayMenuItems.clear();
    for (auto &part : parts) {
        if (!part)
            continue;
        // With deferred deletion the parts live on for a while; their signals must no longer reach
        // this controller.
        part->disconnect(this);
        if (when == Release::Later)
            part.release()->deleteLater();
        else
            part.reset();
    }
}

void TrayController::setToggleLabel(TunnelStage stage)
{
    if (m_trayToggleItem)
        m_trayToggleItem->setLabel(toggleLabel(stage));
}

QCoro::Task<bool> TrayController::windowActiveForTray()
{
    if (m_windowActiveAtMenuOpen)
        co_return *m_windowActiveAtMenuOpen;
    // Held in the coroutine itself: after the wait below no member is read, so the controller may
    // be gone by then.
    QPointer<WindowController> window = m_window;
    if (!window)
        co_return false;
    const bool active = co_await window->isMainWindowActiveForTray();
    co_return active;
}

QCoro::Task<> TrayController::onMenuAboutToShow()
{
    // Read before the menu takes the focus: the window manager answers at
    // once, inside this signal, before the menu is drawn and activated.
    const int generation = ++m_menuGeneration;
    // Without this, windowActiveForTray would return the snapshot of the previous opening.
    m_windowActiveAtMenuOpen.reset();
    QPointer<TrayController> self(this);
    const bool active = co_await windowActiveForTray();
    // For example, opening makes the generation 5 and closing makes it 6: an answer arriving after
    // that still carries 5 and is dropped.
    if (!self || generation != m_menuGeneration)
        co_return;
    m_windowActiveAtMenuOpen = active;
    co_await updateTrayMenu();
}

void TrayController::onMenuAboutToHide()
{
    // A picked item's clicked comes after the menu hides (at once for our
    // own menu, a turn of the event loop later for a native one): it still
    // acts on the state the menu showed.
    const int generation = ++m_menuGeneration;
    // If the menu closes at generation 6 and reopens before the timer fires, the counter is 7 and
    // the new snapshot survives.
    QTimer::singleShot(0, this, [this, generation] {
        if (generation == m_menuGeneration)
            m_windowActiveAtMenuOpen.reset();
    });
}

QCoro::Task<> TrayController::updateTrayMenu()
{
    if (!m_trayIcon)
        co_return;
    QPointer<TrayController> self(this);
    const bool active = co_await windowActiveForTray();
    // tearDown may have run during the wait, so the icon is tested again as well as the
    // controller.
    if (!self || !m_trayIcon)
        co_return;
    if (m_trayShowItem)
        m_trayShowItem->setLabel(showLabel(active));
    // Read after the wait, so the label shows the stage as it is now.
    setToggleLabel(m_state->vpnState());
    Q_EMIT trayUpdated();
}

void TrayController::updateTrayIconForStage(TunnelStage stage)
{
    if (!m_trayIcon)
        return;
    m_trayIcon->setIconImage(iconPath(stage));
    m_trayIcon->setToolTip(toolTip(stage));
    // Set here directly because updateTrayMenu may have to wait for the window before it gets to
    // this label.
    setToggleLabel(stage);
    Q_EMIT trayUpdated();
    updateTrayMenu();
}

QCoro::Task<> TrayController::toggleVpnFromTray()
{
    QPointer<ConnectionController> connection = m_connection;
    // Clicks are dropped, not queued, while a connection change, an automatic reconnect or a quit
    // is under way.
    if (!connection || connection->isBusy() || connection->isAutoReconnecting() || m_isQuitting)
        co_return;
    QPointer<TrayController> self(this);
    try {
        if (m_state->vpnState() == TunnelStage::Connected)
            co_await connection->disconnectVpn();
        else
            co_await connection->connectVpn();
    } catch (const std::exception &error) {
        // Caught here because the signal handlers discard the task, and no caller would see the
        // exception.
        qCWarning(lcDesktop).noquote() << QStringLiteral("Tray connect or disconnect failed: ") + AppError::from(error).text();
    }
    if (self)
        co_await updateTrayMenu();
}

QCoro::Task<> TrayController::openTrayMenuFromLeftClick()
{
    QPointer<TrayController> self(this);
    // The labels are refreshed before the menu opens, while the window can still hold the focus.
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
    // Uses the snapshot if there is one: a window active at opening gives true and is hidden,
    // although the menu has since taken its focus.
    const bool active = co_await windowActiveForTray();
    // Acted on: from now on the labels follow the window again.
    if (self)
        m_windowActiveAtMenuOpen.reset();
    if (!window)
        co_return;
    if (active)
        co_await window->hideMainWindowToTray();
    else
        co_await window->showMainWindowFromTray();
    if (self)
        co_await updateTrayMenu();
}

QCoro::Task<> TrayController::onExitAppClicked()
{
    if (m_isQuitting)
        co_return;
    // Set before the wait, so a second Quit returns at once and tray clicks cannot start a new
    // connection during the disconnect.
    m_isQuitting = true;
    QPointer<TrayController> self(this);
    // The tunnel is down, and nothing blocked, when the program ends.
    if (QPointer<ConnectionController> connection = m_connection)
        co_await connection->quitWhenDisconnected();
    if (!self)
        co_return;
    // Deferred release, as this may still be running inside the Quit item's own clicked signal.
    tearDown();
    m_state->platform().exitProcess(0);
}
