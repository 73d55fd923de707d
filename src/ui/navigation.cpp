/*
 * Maps route names to screens and back, and picks the stack operation that keeps at most one route
 * above home.
 */
#include "navigation.h"

namespace Navigation {

Screen screenForRoute(const QString &route)
{
    if (route == QLatin1String("/profile"))
        return Screen::Profile;
    if (route == QLatin1String("/settings"))
        return Screen::Settings;
    return Screen::Home;
}

QString routeFor(Screen screen)
{
    switch (screen) {
    case Screen::Profile: return QStringLiteral("/profile");
    case Screen::Settings: return QStringLiteral("/settings");
    case Screen::Home: break;
    }
    return QStringLiteral("/");
}

Action actionFor(const QString &currentRoute, Screen target)
{
    const Screen current = screenForRoute(currentRoute);
    if (target == Screen::Home)
        return current == Screen::Home ? Action::None : Action::PopToFirst;
    if (current == target)
        return Action::None;
    // From "/" a tap on Settings gives Push; from "/profile" it gives Replace, so the profile
    // route does not stay underneath.
    return current == Screen::Home ? Action::Push : Action::Replace;
}

} // namespace Navigation
