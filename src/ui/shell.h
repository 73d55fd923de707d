#pragma once

#include "core/tunnelstage.h"

#include <QColor>
#include <QObject>
#include <QSize>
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
    Q_PROPERTY(int minimumWindowWidth READ minimumWindowWidth CONSTANT)
    Q_PROPERTY(int minimumWindowHeight READ minimumWindowHeight CONSTANT)
    // Focus rings show while the user works with the keyboard, and go away
    // at the next click or touch, as desktop controls do.
    Q_PROPERTY(bool focusRingsVisible READ focusRingsVisible NOTIFY focusRingsVisibleChanged)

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
    // The smallest window in which the home screen still works: the longest
    // header fits, and the tips card keeps its title, a line of text and its
    // page marks above the power button.
    QSize minimumWindowSize() const;
    int minimumWindowWidth() const { return minimumWindowSize().width(); }
    int minimumWindowHeight() const { return minimumWindowSize().height(); }
    bool focusRingsVisible() const { return m_focusRingsVisible; }

    Q_INVOKABLE int screenForRoute(const QString &route) const;
    Q_INVOKABLE QString routeFor(int screen) const;
    Q_INVOKABLE int navigationAction(const QString &currentRoute, int targetScreen) const;

    // Asks the frame to open `screen` by the navigation rules.
    void openScreen(Screen screen);
    // The subscription has run out: the profile screen, where time is bought,
    // opens over the home screen.
    void onPurchaseRequired();

Q_SIGNALS:
    void vpnStateChanged();
    void configChanged();
    void ninjaModeChanged();
    void screenRequested(int screen);
    void focusRingsVisibleChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setFocusRingsVisible(bool visible);

    AppState *m_state;
    bool m_focusRingsVisible = false;
};
