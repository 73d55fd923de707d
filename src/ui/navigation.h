#pragma once

#include <QString>

// Where the navigation bar takes the user. The home screen is the first route
// and stays underneath; at most one route lies above it.
namespace Navigation {

enum class Screen { Home, Profile, Settings };

// The screen a route shows: "/profile", "/settings", home for any other name.
Screen screenForRoute(const QString &route);

enum class Action { None, Push, Replace, PopToFirst };

// What a tap on the button for `target` does while `currentRoute` is shown.
Action actionFor(const QString &currentRoute, Screen target);

QString routeFor(Screen screen);

} // namespace Navigation
