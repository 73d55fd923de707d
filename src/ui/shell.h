#pragma once

#include "core/tunnelstage.h"

#include <QColor>
#include <QObject>
#include <QQmlEngine>
#include <QVariantList>

class AppState;

// What the app frame shows: the stage colours of the background, whether the
// navigation bar is there and which buttons it has, and where a button goes.
class Shell : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int vpnState READ vpnState NOTIFY vpnStateChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY vpnStateChanged)
    Q_PROPERTY(QVariantList backgroundColors READ backgroundColors NOTIFY vpnStateChanged)
    Q_PROPERTY(QVariantList backgroundStops READ backgroundStops NOTIFY vpnStateChanged)
    Q_PROPERTY(bool navBarVisible READ navBarVisible NOTIFY configChanged)
    Q_PROPERTY(bool profileButtonVisible READ profileButtonVisible NOTIFY ninjaModeChanged)

public:
    enum Screen { Home, Profile, Settings };
    Q_ENUM(Screen)
    enum NavigationAction { None, Push, Replace, PopToFirst };
    Q_ENUM(NavigationAction)

    explicit Shell(AppState *state, QObject *parent = nullptr);

    static Shell *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);
    static void registerInstance(Shell *instance);

    int vpnState() const;
    QString statusText() const;
    QVariantList backgroundColors() const;
    QVariantList backgroundStops() const;
    bool navBarVisible() const;
    bool profileButtonVisible() const;

    Q_INVOKABLE int screenForRoute(const QString &route) const;
    Q_INVOKABLE QString routeFor(int screen) const;
    Q_INVOKABLE int navigationAction(const QString &currentRoute, int targetScreen) const;

Q_SIGNALS:
    void vpnStateChanged();
    void configChanged();
    void ninjaModeChanged();

private:
    AppState *m_state;
};
