#include "shell.h"

#include "core/appstate.h"
#include "navigation.h"
#include "singletoninstance.h"
#include "stagebackground.h"
#include "statustext.h"

Shell::Shell(AppState *state, QObject *parent)
    : QObject(parent)
    , m_state(state)
{
    connect(state, &AppState::vpnStateChanged, this, &Shell::vpnStateChanged);
    connect(state, &AppState::configChanged, this, &Shell::configChanged);
    connect(state, &AppState::ninjaModeChanged, this, &Shell::ninjaModeChanged);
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

int Shell::screenForRoute(const QString &route) const
{
    return static_cast<int>(Navigation::screenForRoute(route));
}

QString Shell::routeFor(int screen) const
{
    return Navigation::routeFor(static_cast<Navigation::Screen>(screen));
}

int Shell::navigationAction(const QString &currentRoute, int targetScreen) const
{
    return static_cast<int>(Navigation::actionFor(currentRoute, static_cast<Navigation::Screen>(targetScreen)));
}
