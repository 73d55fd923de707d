#include "fakeconnection.h"
#include "homefixture.h"
#include "ui/stagebackground.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(TovraPlugin)

// Configurations kept outside the class: moc misreads "//" in raw strings.
static const char *noSite = R"({"address":"10.0.0.2/32"})";
static const char *siteOnly = R"({"site":"https://tovra.example"})";

class TestShell : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void backgroundPerStage_data();
    void backgroundPerStage();
    void navBarNeedsSite();
    void ninjaModeDropsProfileButton();
    void navigationKeepsHomeUnderneath();
    void backgroundFollowsStage();

private:
    struct Shell {
        explicit Shell(const char *config);
        QQuickItem *find(const QString &name) const { return findItem(window->contentItem(), name); }
        QString route() const { return shell->property("currentRoute").toString(); }
        void navigate(int screen) { QMetaObject::invokeMethod(shell, "navigate", Q_ARG(QVariant, screen)); }

        TestEnvironment env{shortTimings()};
        FakeConnection connection;
        std::unique_ptr<UiSingletons> singletons;
        QQmlApplicationEngine engine;
        QQuickWindow *window = nullptr;
        QObject *shell = nullptr;
    };
};

TestShell::Shell::Shell(const char *config)
{
    env.state->setVpnState(TunnelStage::WaitingConnection);
    env.state->setConfig(configFromJson(config));
    singletons = std::make_unique<UiSingletons>(env.state.get());
    singletons->setConnection(&connection);
    engine.load(QUrl(QStringLiteral("qrc:/Tovra/Main.qml")));
    window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    if (window) {
        window->show();
        shell = window->findChild<QObject *>(QStringLiteral("appShell"));
    }
}

void TestShell::backgroundPerStage_data()
{
    QTest::addColumn<int>("stage");
    QTest::addColumn<QStringList>("colours");
    QTest::addColumn<QList<qreal>>("stops");
    const QStringList grey{"#1c1c1c", "#303030", "#585858"};
    const QList<qreal> greyStops{0.2, 0.7, 1.0};
    QTest::newRow("connected: green") << int(TunnelStage::Connected) << QStringList{"#18181e", "#14664e"} << QList<qreal>{0.0, 1.0};
    QTest::newRow("noConnection: red") << int(TunnelStage::NoConnection) << QStringList{"#18181e", "#9a2635", "#e72e44"} << greyStops;
    for (TunnelStage stage : {TunnelStage::Connecting, TunnelStage::Disconnecting, TunnelStage::Disconnected, TunnelStage::WaitingConnection,
                              TunnelStage::Authenticating, TunnelStage::Reconnect, TunnelStage::Preparing, TunnelStage::Denied, TunnelStage::Exiting})
        QTest::newRow(qPrintable(Tunnel::stageName(stage) + QStringLiteral(": grey"))) << int(stage) << grey << greyStops;
}

void TestShell::backgroundPerStage()
{
    QFETCH(int, stage);
    QFETCH(QStringList, colours);
    QFETCH(QList<qreal>, stops);
    const StageGradient gradient = backgroundForStage(static_cast<TunnelStage>(stage));
    QStringList names;
    for (const QColor &colour : gradient.colors)
        names.append(colour.name());
    QCOMPARE(names, colours);
    QCOMPARE(gradient.stops, stops);
}

void TestShell::navBarNeedsSite()
{
    Shell without(noSite);
    QVERIFY(without.window);
    QQuickItem *bar = without.find(QStringLiteral("navBar"));
    QVERIFY(bar);
    QVERIFY(!bar->isVisible());

    Shell with(siteOnly);
    bar = with.find(QStringLiteral("navBar"));
    QVERIFY(bar && bar->isVisible());
    QVERIFY(with.find(QStringLiteral("navProfile"))->isVisible());
    // The configuration arriving later brings the bar along.
    without.env.state->setConfig(configFromJson(siteOnly));
    QTRY_VERIFY(without.find(QStringLiteral("navBar"))->isVisible());
}

void TestShell::ninjaModeDropsProfileButton()
{
    Shell shell(siteOnly);
    QQuickItem *bar = shell.find(QStringLiteral("navBar"));
    const qreal fullWidth = bar->width();
    shell.env.state->setNinjaMode(true);
    QTRY_VERIFY(!shell.find(QStringLiteral("navProfile"))->isVisible());
    QVERIFY(shell.find(QStringLiteral("navHome"))->isVisible());
    QVERIFY(shell.find(QStringLiteral("navSettings"))->isVisible());
    QVERIFY(bar->width() < fullWidth);
}

void TestShell::navigationKeepsHomeUnderneath()
{
    Shell shell(siteOnly);
    QQuickItem *home = shell.find(QStringLiteral("homeScreen"));
    QVERIFY(home);
    QCOMPARE(shell.route(), QStringLiteral("/"));

    shell.navigate(2); // settings: pushed over home
    QTRY_COMPARE(shell.route(), QStringLiteral("/settings"));
    auto *stack = shell.shell->property("stack").value<QObject *>();
    QCOMPARE(stack->property("depth").toInt(), 2);

    shell.navigate(1); // profile from settings: replaces it
    QTRY_COMPARE(shell.route(), QStringLiteral("/profile"));
    QCOMPARE(stack->property("depth").toInt(), 2);

    shell.navigate(1); // already shown: nothing
    QCOMPARE(stack->property("depth").toInt(), 2);

    shell.navigate(0); // home: back to the first route, the same screen object
    QTRY_COMPARE(shell.route(), QStringLiteral("/"));
    QCOMPARE(stack->property("depth").toInt(), 1);
    QCOMPARE(shell.find(QStringLiteral("homeScreen")), home);
}

void TestShell::backgroundFollowsStage()
{
    Shell shell(siteOnly);
    QQuickItem *background = shell.find(QStringLiteral("mainScreenBackground"));
    QVERIFY(background);
    shell.env.state->setVpnState(TunnelStage::Connected);
    QTRY_COMPARE(background->property("color2").value<QColor>(), QColor(QStringLiteral("#14664E")));
    shell.env.state->setVpnState(TunnelStage::NoConnection);
    // The fade takes its time: right after the change the colour is on its way.
    QVERIFY(background->property("color2").value<QColor>() != QColor(QStringLiteral("#E72E44")));
    QTRY_COMPARE(background->property("color2").value<QColor>(), QColor(QStringLiteral("#E72E44")));
}

QTEST_MAIN(TestShell)
#include "tst_shell.moc"
