/*
 * Puts the home screen in its own window for one test, with shortened timings and a fake
 * connection behind it. Stage and config are set and the singletons wired up before the QML source
 * is loaded, so the first bindings already see them. A test then calls show(), looks items up by
 * object name and drives the window with simulated input.
 */
#pragma once

#include "fakeconnection.h"
#include "testsupport.h"
#include "ui/homeviewmodel.h"
#include "ui/tipsmodel.h"
#include "ui/uisingletons.h"

#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

// Kept out of the test classes: moc misreads "//" and "[[" inside raw strings there.
inline const char *siteConfig = R"({"site":"https://tovra.example"})";
inline const char *threeTips = R"({"tips":[["A","first"],["B","second www.x.example"],["C","third"]]})";
// Long enough to wrap, since tipBodyLineHeight needs two lines or more.
inline const char *longTip = R"({"tips":[["Tip","Turn on Smart VPN so that Russian sites open directly and everything else goes through the tunnel. More at www.tovra.example"]]})";

inline
Timings shortTimings()
{
    Timings timings;
    // A cycle and its pause take 400 ms together, well within the wait of the QTRY macros.
    timings.ringCycle = 150ms;
    timings.ringPause = 250ms;
    timings.ringFade = 10ms;
    timings.tipsAdvance = 60ms;
    timings.tipsSlide = 10ms;
    timings.tipsHeight = 10ms;
    timings.statusEntrance = 10ms;
    return timings;
}

// Finds an item by object name in the visual tree (route pages have no
// QObject parent, so findChild does not reach them).
inline QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    // Depth first and parent before child, so the first match wins where a name repeats.
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// The home screen alone in a window, over a fake connection.
struct HomeFixture {
    explicit HomeFixture(TunnelStage stage = TunnelStage::Disconnected, const char *config = "{}")
        : env(shortTimings())
    {
        env.state->setVpnState(stage);
        env.state->setConfig(configFromJson(config));
        singletons = std::make_unique<UiSingletons>(env.state.get());
        singletons->setConnection(&connection);
        view = std::make_unique<QQuickView>();
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->resize(420, 700);
        view->setSource(QUrl(QStringLiteral("qrc:/Tovra/HomeScreen.qml")));
    }

    // Key events need an active window, so a test checks this result before it types.
    bool show()
    {
        view->show();
        view->requestActivate();
        return QTest::qWaitForWindowActive(view.get());
    }

    QQuickItem *find(const char *name) const
    {
        return view->rootObject()->findChild<QQuickItem *>(QString::fromLatin1(name));
    }
    QQuickItem *button() const { return find("powerButton"); }
    // Needs an existing button, and there is none while the connection is initializing.
    QPoint buttonCentre() const
    {
        QQuickItem *item = button();
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }

    // Members are destroyed in reverse, so the view and its QML go before the objects they use.
    TestEnvironment env;
    FakeConnection connection;
    std::unique_ptr<UiSingletons> singletons;
    std::unique_ptr<QQuickView> view;
};


