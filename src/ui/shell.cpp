/*
 * Derives what the app frame shows from the application state and passes navigation requests on to
 * the views. The state's change signals are relayed as this object's own notify signals, and the
 * getters behind them read the state anew on each call, so no copy can go stale. The visibility of
 * focus rings is the one value kept here, driven by an event filter on the application object.
 * Screens and navigation actions cross to QML as plain ints, cast to and from the Navigation
 * enums.
 */
#include "shell.h"

#include "core/appstate.h"
#include "navigation.h"
#include "singletoninstance.h"
#include "stagebackground.h"
#include "statustext.h"

#include <QCoreApplication>
#include <QKeyEvent>

Shell::Shell(AppState *state, QObject *parent)
    : QObject(parent)
    , m_state(state)
{
    connect(state, &AppState::vpnStateChanged, this, &Shell::vpnStateChanged);
    connect(state, &AppState::configChanged, this, &Shell::configChanged);
    connect(state, &AppState::ninjaModeChanged, this, &Shell::ninjaModeChanged);
    // As a filter on the application object it sees input before the receiving window or item
    // does. Without an application object the rings simply stay hidden.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
}

// Only observes: the base class returns false, so the key, click or touch still reaches its
// receiver.
bool Shell::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        switch (static_cast<QKeyEvent *>(event)->key()) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            setFocusRingsVisible(true);
            break;
        // Other keys, such as letters typed into a field, leave the rings as they are.
        default:
            break;
        }
        break;
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
        setFocusRingsVisible(false);
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void Shell::setFocusRingsVisible(bool visible)
{
    // The filter calls this for each matching event, so repeated keys must not notify the bindings
    // again.
    if (m_focusRingsVisible == visible)
        return;
    m_focusRingsVisible = visible;
    Q_EMIT focusRingsVisibleChanged();
}

Shell *Shell::create(QQmlEngine *, QJSEngine *jsEngine)
{
    return SingletonInstance<Shell>::forEngine(jsEngine);
}

void Shell::registerInstance(Shell *instance)
{
    SingletonInstance<Shell>::set(instance);
}

int Shell::vpnState() const
{
    return static_cast<int>(m_state->vpnState());
}

QString Shell::statusText() const
{
    return getStatusText(m_state->vpnState());
}

// Entry i belongs with entry i of backgroundStops(). Both look up the same stage, so the lists
// match in length: two entries when connected, three otherwise.
QVariantList Shell::backgroundColors() const
{
    QVariantList result;
    for (const QColor &color : backgroundForStage(m_state->vpnState()).colors)
        result.append(color);
    return result;
}

QVariantList Shell::backgroundStops() const
{
    QVariantList result;
    for (qreal stop : backgroundForStage(m_state->vpnState()).stops)
        result.append(stop);
    return result;
}

bool Shell::navBarVisible() const
{
    return m_state->config().site().has_value();
}

bool Shell::profileButtonVisible() const
{
    return !m_state->ninjaMode();
}

QSize Shell::minimumWindowSize() const
{
    // Height: the header takes 96 px; under it the tips limit is
    // (h - 40) / 2 - 112, which is 100 px (title, two lines, page marks)
    // for an area of 464 px.
    return {360, 560};
}

int Shell::screenForRoute(const QString &route) const
{
    return static_cast<int>(Navigation::screenForRoute(route));
}

// `screen` must be the int of a Navigation::Screen value, as screenForRoute() returns.
QString Shell::routeFor(int screen) const
{
    return Navigation::routeFor(static_cast<Navigation::Screen>(screen));
}

int Shell::navigationAction(const QString &currentRoute, int targetScreen) const
{
    return static_cast<int>(Navigation::actionFor(currentRoute, static_cast<Navigation::Screen>(targetScreen)));
}

void Shell::openScreen(Screen screen)
{
    Q_EMIT screenRequested(screen);
}

void Shell::onPurchaseRequired()
{
    openScreen(Profile);
}
