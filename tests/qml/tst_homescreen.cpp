/*
 * Drives the home screen in a real window with mouse, keyboard, accessibility actions and state
 * changes, and reads the outcome back from QML properties. Apart from two tests that build their
 * own view or engine, each test creates a HomeFixture, sets the starting state, shows the window
 * and then looks items up by name. Presses end in the fixture's connection object, whose connects
 * and disconnects counters tell what a press did. Effects that must be there at once are checked
 * with QVERIFY or QCOMPARE, while those that may need the event loop are polled with the QTRY
 * forms.
 */
#include "homefixture.h"

#include <QAccessible>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <QScopeGuard>
#include <QtMath>

#include <cmath>
#include <memory>

// WCAG contrast ratio of two opaque colours.
static double contrast(const QColor &a, const QColor &b)
{
    // Relative luminance: the channels are made linear first and then weighted by how bright the
    // eye finds them. The weights add up to 1, so the result runs from 0 for black to 1 for white.
    auto luminance = [](const QColor &c) {
        // The sRGB curve is a straight line near black and a power curve above it, hence the two
        // branches.
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // Dividing the lighter by the darker makes the order of the arguments irrelevant and the ratio
    // at least 1. The 0.05 keeps the divisor above zero: white against black gives 1.05 / 0.05 =
    // 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// is not a test itself: it fills the table for the slot of the same name, which then runs once per
// row, so no state carries over between rows that build their own fixture.
class TestHomeScreen : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the tests. The style has to be chosen before any QML that uses Qt Quick
    // Controls is loaded, so it cannot move into a single test after a window exists.
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Basic")); }

    void progressWhileInitializing()
    {
        HomeFixture home;
        // Set before show(), so the page comes up in its initializing form instead of switching to
        // it.
        home.connection.setInitializing(true);
        QVERIFY(home.show());
        QQuickItem *progress = home.find("homeProgress");
        QVERIFY(progress->isVisible());
        // Drawn in the theme's grey, well apart from the grey background
        // (its middle colour lies behind the indicator).
        const QColor drawn = QQmlProperty::read(progress, QStringLiteral("palette.dark")).value<QColor>();
        // Grey 0x30 has a luminance of about 0.03, so 3:1 needs a drawn luminance of about 0.19 or
        // more. A darker colour cannot pass, since even black reaches only 0.08 / 0.05 = 1.6.
        QVERIFY2(contrast(drawn, QColor(0x30, 0x30, 0x30)) >= 3.0, qPrintable(drawn.name()));
        QVERIFY(!home.find("headerSection"));
        QVERIFY(!home.button());
        // With no button on the page, Return must not reach the connection by another way.
        QTest::keyClick(home.view.get(), Qt::Key_Return);
        QCOMPARE(home.connection.connects, 0);

        home.connection.setInitializing(false);
        // Polled, because the page may swap its content only after the event loop has run.
        QTRY_VERIFY(home.button());
        // Gone, not merely hidden: its animation must not keep running.
        QTRY_VERIFY(!home.find("homeProgress"));
    }

    void headerWord_data()
    {
        QTest::addColumn<TunnelStage>("stage");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("working") << TunnelStage::Connected << "Tovra is working";
        QTest::newRow("connecting") << TunnelStage::Connecting << "Tovra is connecting";
        QTest::newRow("denied") << TunnelStage::Denied << "Tovra has failed";
        QTest::newRow("exiting") << TunnelStage::Exiting << "Tovra is awaiting";
    }
    // The stage changes after the window is up, so the word has to arrive through a live binding
    // and not just from the first load.
    void headerWord()
    {
        QFETCH(TunnelStage, stage);
        QFETCH(QString, sentence);
        HomeFixture home(TunnelStage::Disconnected);
        QVERIFY(home.show());
        home.env.state->setVpnState(stage);
        QQuickItem *header = home.find("headerSection");
        QVERIFY(header);
        // The property holds only the part after the name, such as "is working". The prefix goes
        // onto the temporary string that toString() returns, so the item's property is left alone.
        QCOMPARE(header->property("statusText").toString() .prepend(QStringLiteral("Tovra ")), sentence);
    }

    // In the two rows that expect no action because of a flag, the stage is Connected, which gives
    // one disconnect when the flag is off. The zero therefore comes from the flag and not from the
    // stage.
    void enterKey_data()
    {
        QTest::addColumn<TunnelStage>("stage");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("autoReconnecting");
        QTest::addColumn<bool>("keypad");
        QTest::addColumn<int>("connects");
        QTest::addColumn<int>("disconnects");
        QTest::newRow("connected") << TunnelStage::Connected << false << false << false << 0 << 1;
        QTest::newRow("waitingConnection") << TunnelStage::WaitingConnection << false << false << false << 1 << 0;
        QTest::newRow("busy") << TunnelStage::Connected << true << false << false << 0 << 0;
        QTest::newRow("auto-reconnecting") << TunnelStage::Connected << false << true << false << 0 << 0;
        // Disconnected would connect on Return, so the zero here shows that the keypad's key is
        // ignored.
        QTest::newRow("keypad Enter") << TunnelStage::Disconnected << false << false << true << 0 << 0;
    }
    void enterKey()
    {
        QFETCH(TunnelStage, stage);
        QFETCH(bool, busy);
        QFETCH(bool, autoReconnecting);
        QFETCH(bool, keypad);
        QFETCH(int, connects);
        QFETCH(int, disconnects);

        HomeFixture home(stage);
        home.connection.setBusy(busy);
        home.connection.setAutoReconnecting(autoReconnecting);
        QVERIFY(home.show());
        // Key events go to the item with active focus, so the key is sent only once the button's
        // scope has it. Sent earlier, it could be lost and the rows that expect zero would pass
        // for the wrong reason.
        QTRY_VERIFY(home.find("powerButtonScope")->hasActiveFocus());
        if (keypad)
            QTest::keyClick(home.view.get(), Qt::Key_Enter, Qt::KeypadModifier);
        else
            QTest::keyClick(home.view.get(), Qt::Key_Return);
        QCOMPARE(home.connection.connects, connects);
        QCOMPARE(home.connection.disconnects, disconnects);
    }

    // The expected counts also say whether the button is enabled: a row with one connect or one
    // disconnect is an enabled button, a row with two zeros a disabled one.
    void buttonDisabled_data()
    {
        QTest::addColumn<TunnelStage>("stage");
        QTest::addColumn<bool>("autoReconnecting");
        QTest::addColumn<int>("connects");
        QTest::addColumn<int>("disconnects");
        QTest::newRow("disconnected: connects") << TunnelStage::Disconnected << false << 1 << 0;
        QTest::newRow("connected: disconnects") << TunnelStage::Connected << false << 0 << 1;
        QTest::newRow("connecting") << TunnelStage::Connecting << false << 0 << 0;
        QTest::newRow("auto-reconnect") << TunnelStage::Disconnected << true << 0 << 0;
    }
    void buttonDisabled()
    {
        QFETCH(TunnelStage, stage);
        QFETCH(bool, autoReconnecting);
        QFETCH(int, connects);
        QFETCH(int, disconnects);
        HomeFixture home(stage);
        home.connection.setAutoReconnecting(autoReconnecting);
        QVERIFY(home.show());
        // For "connecting" the sum is 0 + 0, so canToggle must be false; for "connected:
        // disconnects" it is 0 + 1, so it must be true.
        QCOMPARE(home.button()->property("canToggle").toBool(), connects + disconnects > 0);
        QTest::mouseClick(home.view.get(), Qt::LeftButton, {}, home.buttonCentre());
        QCOMPARE(home.connection.connects, connects);
        QCOMPARE(home.connection.disconnects, disconnects);
    }

    // Shares the table of buttonDisabled(), so a mouse click and an accessible press are held to
    // the same counts. A column renamed there has to be renamed in the QFETCH lines of both tests.
    void accessibleButton_data() { buttonDisabled_data(); }
    // Assistive technology reads the button the same way: disabled while a
    // press does nothing, and its Press does what a click does. It sits in
    // the tree where Qt's own interfaces expect it.
    void accessibleButton()
    {
        QFETCH(TunnelStage, stage);
        QFETCH(bool, autoReconnecting);
        QFETCH(int, connects);
        QFETCH(int, disconnects);
        HomeFixture home(stage);
        home.connection.setAutoReconnecting(autoReconnecting);
        QVERIFY(home.show());
        QAccessibleInterface *button = QAccessible::queryAccessibleInterface(home.button());
        QVERIFY(button && button->actionInterface());
        QCOMPARE(button->role(), QAccessible::Button);
        // The name tells what a press would do, not the present state, so a connected button reads
        // "Disconnect VPN".
        QCOMPARE(button->text(QAccessible::Name), home.button()->property("isConnected").toBool() ? QStringLiteral("Disconnect VPN") : QStringLiteral("Connect VPN"));
        QCOMPARE(button->state().disabled, connects + disconnects == 0);
        QVERIFY(!button->state().invisible);
        // The link has to hold in both directions: indexOfChild() gives -1 when the parent does
        // not list the button among its children.
        QAccessibleInterface *parent = button->parent();
        QVERIFY(parent);
        QVERIFY(parent->indexOfChild(button) >= 0);
        // The action is also invoked in the rows where the button is disabled, and there it must
        // leave both counters at 0.
        button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(home.connection.connects, connects);
        QCOMPARE(home.connection.disconnects, disconnects);
    }

    // Once a press has begun on the button, its release counts as one connect, even though the
    // stage has changed meanwhile and the pointer has left the button.
    void releaseCountsAfterDisablingAndElsewhere()
    {
        HomeFixture home(TunnelStage::Disconnected);
        QVERIFY(home.show());
        QTest::mousePress(home.view.get(), Qt::LeftButton, {}, home.buttonCentre());
        QVERIFY(home.button()->property("pressed").toBool());
        // Connecting is a stage in which a fresh click does nothing, as the table of
        // buttonDisabled_data() has it, so the connect below can come only from the press already
        // under way.
        home.env.state->setVpnState(TunnelStage::Connecting);
        QTest::mouseRelease(home.view.get(), Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(home.connection.connects, 1);
        QVERIFY(!home.button()->property("pressed").toBool());
    }

    // Follows one full round: the rings run, come to rest with the cycle at its end value 1.0, and
    // then run again without any input. Running and resting exclude each other at each step.
    void ringsTurnAndRest()
    {
        HomeFixture home(TunnelStage::Disconnected);
        QVERIFY(home.show());
        QQuickItem *button = home.button();
        QVERIFY(button->property("appActive").toBool());
        QVERIFY(button->property("ringsRunning").toBool());
        QTRY_VERIFY(button->property("resting").toBool());
        QVERIFY(!button->property("ringsRunning").toBool());
        QCOMPARE(button->property("cycle").toReal(), 1.0);
        QTRY_VERIFY(button->property("ringsRunning").toBool());
        QVERIFY(!button->property("resting").toBool());
    }

    // Each row names one button property and the value that must stop the rings; the test puts the
    // opposite value back afterwards.
    void ringsStop_data()
    {
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("app in the background") << QByteArray("appActive") << QVariant(false);
        QTest::newRow("covered") << QByteArray("covered") << QVariant(true);
        QTest::newRow("reduced motion") << QByteArray("reducedMotion") << QVariant(true);
    }
    void ringsStop()
    {
        QFETCH(QByteArray, property);
        QFETCH(QVariant, value);
        HomeFixture home(TunnelStage::Disconnected);
        QVERIFY(home.show());
        QQuickItem *button = home.button();
        QVERIFY(button->property("ringsRunning").toBool());
        button->setProperty(property.constData(), value);
        QVERIFY(!button->property("ringsRunning").toBool());
        // Being stopped is a state of its own: it is not the pause between two cycles, after which
        // the rings would start again by themselves.
        QVERIFY(!button->property("resting").toBool());
        const qreal stoppedAt = button->property("cycle").toReal();
        // Waiting this way keeps the event loop running, so an animation that was still alive
        // would move the cycle on and fail the comparison below.
        QTest::qWait(50);
        QCOMPARE(button->property("cycle").toReal(), stoppedAt);
        // The rings stay visible while still.
        QCOMPARE(button->property("ringLayerOpacity").toReal(), 1.0);

        // Back: a new cycle from the start at once.
        button->setProperty(property.constData(), !value.toBool());
        // Negating the row's value gives the starting one again: false turns back to true for
        // appActive, and true to false for covered and reducedMotion.
        QVERIFY(button->property("ringsRunning").toBool());
        // The bound is loose because the new cycle may already have moved on a little by the time
        // it is read.
        QVERIFY(button->property("cycle").toReal() < 0.5);
    }

    // Unlike the cases in ringsStop(), where the rings stand still but stay fully visible, a stage
    // that is not ready for connecting also makes them disappear.
    void ringsStopAndFadeWhenNotReady_data()
    {
        QTest::addColumn<TunnelStage>("stage");
        QTest::newRow("connected") << TunnelStage::Connected;
        QTest::newRow("connecting") << TunnelStage::Connecting;
    }
    void ringsStopAndFadeWhenNotReady()
    {
        QFETCH(TunnelStage, stage);
        HomeFixture home(TunnelStage::Disconnected);
        QVERIFY(home.show());
        QQuickItem *button = home.button();
        QVERIFY(button->property("ringsRunning").toBool());
        home.env.state->setVpnState(stage);
        QVERIFY(!button->property("ringsRunning").toBool());
        // The turning stops at once, but the opacity is given time to reach zero, hence the
        // polling.
        QTRY_COMPARE(button->property("ringLayerOpacity").toReal(), 0.0);
    }

    // The software renderer repaints no more than an item's box, so each
    // arc's item must hold its whole stroke, round caps included; and it
    // must stay well under the ring's square, or a turn repaints it all.
    void ringArcsFitTheirBoxes()
    {
        HomeFixture home(TunnelStage::Disconnected);
        QVERIFY(home.show());
        const QList<QQuickItem *> arcs = home.button()->findChildren<QQuickItem *>(QStringLiteral("ringArc"));
        // Three rings with two arcs each, as ringsTurnInTheirOwnParts() checks ring by ring. The
        // count also keeps the loop below from passing on an empty list.
        QCOMPARE(arcs.size(), 6);
        for (QQuickItem *arc : arcs) {
            const QRectF box = arc->property("box").toRectF();
            const double radius = arc->property("radius").toDouble();
            const double halfStroke = arc->property("strokeWidth").toDouble() / 2;
            const double start = arc->property("startAngle").toDouble();
            const double sweep = arc->property("sweepAngle").toDouble();
            const QRectF itemRect(0, 0, arc->width(), arc->height());
            // The box is given relative to the circle's centre, while the item's own coordinates
            // start at the box's corner. With a box starting at (-50, -20), the centre lies at
            // (50, 20) inside the item.
            const QPointF centre(-box.x(), -box.y());
            // Angles start at three o'clock and grow clockwise, because y points down in item
            // coordinates.
            auto onCircle = [&](double degrees, double r) {
                const double a = qDegreesToRadians(degrees);
                return centre + QPointF(r * std::cos(a), r * std::sin(a));
            };
            // Takes 65 points along the arc, both ends included, and checks the inner and the
            // outer edge of the stroke at each. The ends alone would not do, as an arc can bulge
            // past the line between them.
            for (int step = 0; step <= 64; ++step) {
                const double degrees = start + sweep * step / 64;
                for (double r : {radius - halfStroke, radius + halfStroke}) {
                    const QPointF point = onCircle(degrees, r);
                    QVERIFY2(itemRect.contains(point), qPrintable(QStringLiteral("arc from %1 deg, point at %2 deg r %3")
                                                                      .arg(start).arg(degrees).arg(r)));
                }
            }
            // The caps reach half a stroke past each end, along the circle.
            const double capDegrees = qRadiansToDegrees(halfStroke / radius);
            // An arc length divided by the radius is an angle in radians: half a stroke of 1 at
            // radius 50 gives 0.02, or about 1.15 degrees. Going back from the start and on from
            // the end takes the sweep as positive.
            QVERIFY(itemRect.contains(onCircle(start - capDegrees, radius)));
            QVERIFY(itemRect.contains(onCircle(start + sweep + capDegrees, radius)));

            const double ringSize = 2 * (radius + halfStroke);
            // The bound is half the square around the whole ring, stroke included. With radius 50
            // and half a stroke of 1 the side is 102, so the item must cover less than 5202 of the
            // 10404 square pixels.
            QVERIFY(arc->width() * arc->height() < ringSize * ringSize / 2);
        }
    }

    // Each ring turns in its own part of the cycle, and only then is drawn
    // as a turning image; at rest its arcs are paths again.
    void ringsTurnInTheirOwnParts_data()
    {
        QTest::addColumn<qreal>("cycle");
        QTest::addColumn<QByteArray>("turning"); // rings 0, 1, 2
        QTest::newRow("start") << 0.0 << QByteArray("000");
        QTest::newRow("first ring alone") << 0.06 << QByteArray("100");
        QTest::newRow("all three") << 0.5 << QByteArray("111");
        QTest::newRow("first done") << 0.8 << QByteArray("011");
        QTest::newRow("last alone") << 0.95 << QByteArray("001");
        QTest::newRow("end") << 1.0 << QByteArray("000");
    }
    void ringsTurnInTheirOwnParts()
    {
        QFETCH(qreal, cycle);
        QFETCH(QByteArray, turning);
        HomeFixture home(TunnelStage::Disconnected);
        // Has to come before show(), so that no running animation overwrites the cycle written
        // below.
        home.singletons->home().setReducedMotion(true); // the test moves the cycle
        QVERIFY(home.show());
        QQuickItem *button = home.button();
        button->setProperty("cycle", cycle);
        const QList<QQuickItem *> rings = button->findChildren<QQuickItem *>(QStringLiteral("arcRing"));
        QCOMPARE(rings.size(), 3);
        for (QQuickItem *ring : rings) {
            const int index = ring->property("index").toInt();
            // The position in the string is the ring's index property, not its place in the list,
            // so the order in which findChildren() returns the rings does not matter.
            const bool expected = turning.at(index) == '1';
            QCOMPARE(ring->property("turning").toBool(), expected);
            const QList<QQuickItem *> arcs = ring->findChildren<QQuickItem *>(QStringLiteral("ringArc"));
            QCOMPARE(arcs.size(), 2);
            for (QQuickItem *arc : arcs) {
                // layer.enabled is a grouped property, which QObject::property() cannot read by
                // its dotted name; QQmlProperty resolves it.
                QCOMPARE(QQmlProperty::read(arc, QStringLiteral("layer.enabled")).toBool(), expected);
                // Both arcs must carry the ring's own angle, or the two halves of a ring would
                // drift apart.
                QCOMPARE(arc->property("turn").toReal(), ring->property("turn").toReal());
            }
            // Between turns a ring sits a whole number of turns round.
            if (!expected)
                QCOMPARE(std::fmod(std::abs(ring->property("turn").toReal()), 360.0), 0.0);
        }
    }

    // The application state and the reduced-motion setting reach the button
    // through the view model.
    void systemSwitchesStopRings()
    {
        HomeFixture home(TunnelStage::Disconnected);
        home.singletons->home().setReducedMotion(true);
        QVERIFY(home.show());
        QQuickItem *button = home.button();
        QVERIFY(!button->property("ringsRunning").toBool());
        // The switches are flipped on the view model while the window is up, and the button has to
        // follow without delay. ringsStop() covers the same effects from the button's own
        // properties.
        home.singletons->home().setReducedMotion(false);
        QVERIFY(button->property("ringsRunning").toBool());

        home.singletons->home().setAppActive(false);
        QVERIFY(!button->property("ringsRunning").toBool());
        home.singletons->home().setAppActive(true);
        QVERIFY(button->property("ringsRunning").toBool());
        QVERIFY(button->property("cycle").toReal() < 0.5);
    }

    void tipsAdvanceInTheCard()
    {
        HomeFixture home(TunnelStage::Disconnected, threeTips);
        QVERIFY(home.show());
        QQuickItem *slider = home.find("tipsSlider");
        QVERIFY(slider);
        QTRY_VERIFY(slider->isVisible());
        QVERIFY(home.find("tipsIndicators")->isVisible());
        QVERIFY(home.singletons->tips().viewAttached());
        // Nobody pages here: the third and last tip has to come up by the card's own advance.
        QTRY_COMPARE(home.singletons->tips().currentIndex(), 2);
        QTRY_VERIFY(slider->height() >= 120);
        // The lower bound shows that the card has really opened, the upper one that it keeps to
        // the limit the view model works out from the height of the home area.
        QVERIFY(slider->height() <= home.singletons->home().calculateTipsMaxHeight(home.find("homeArea")->height()));
    }

    // Hiding the window stops the card's advance; showing it resumes it.
    void tipsPauseWhileTheWindowIsHidden()
    {
        HomeFixture home(TunnelStage::Disconnected, threeTips);
        QVERIFY(home.show());
        TipsModel &tips = home.singletons->tips();
        QTRY_VERIFY(tips.viewAttached());
        QVERIFY(tips.windowShown());
        QVERIFY(tips.isRunning());

        home.view->hide();
        // Hiding only pauses the card, and the same fixture is shown again below, so the tips have
        // to pick up from the existing model.
        QVERIFY(!tips.windowShown());
        QVERIFY(!tips.isRunning());

        QVERIFY(home.show());
        QVERIFY(tips.isRunning());
    }

    // The body is set 14 px with lines 1.3 times that apart (about 18 px),
    // not 1.3 times the font's own, taller line.
    void tipBodyLineHeight()
    {
        HomeFixture home(TunnelStage::Disconnected, longTip);
        QVERIFY(home.show());
        QQuickItem *body = nullptr;
        // The item may not exist yet, so each poll searches again and stores the result. The inner
        // parentheses mark the assignment as intended.
        QTRY_VERIFY((body = findItem(home.view->rootObject(), QStringLiteral("tipBody"))));
        // Rich text does not count its lines, so count them by the spacing:
        // the height is a whole number of 18.2 px lines (22 px lines would
        // not fit that), and more than one.
        const double line = 14 * 1.3;
        // Three lines of 18.2 px make 54.6 px, which rounds to 3 and fits exactly. Three lines of
        // 22 px make 66 px, which rounds to 4 lines or 72.8 px and misses by 6.8.
        const double lines = std::round(body->height() / line);
        QVERIFY2(lines >= 2 && std::abs(body->height() - lines * line) < 0.75,
                 qPrintable(QString::number(body->height())));
    }

    // The glass fill runs from the top-left corner to the bottom-right one:
    // the other two corners are alike, the first brighter than the last.
    void glassFillIsDiagonal()
    {
        QQuickView view;
        // Over black, the grey levels read below depend on the box alone.
        view.setColor(Qt::black);
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(200, 200);
        QQmlComponent component(view.engine());
        // Without a shadow and with square corners, points close to the corners show the fill and
        // nothing else.
        component.setData("import QtQuick\nimport Tovra\nGlassBox { showShadow: false; radius: 0 }\n",
                          QUrl(QStringLiteral("qrc:/Tovra/GlassProbe.qml")));
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        auto *box = qobject_cast<QQuickItem *>(component.create());
        QVERIFY(box);
        box->setParentItem(view.contentItem());
        box->setSize(QSizeF(200, 200));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QImage image = view.grabWindow();
        // The sample points lie 10 pixels in from the edges of a 200 by 200 image.
        auto grey = [&](int x, int y) { return qGray(image.pixel(x, y)); };
        const int topLeft = grey(10, 10);
        const int topRight = grey(190, 10);
        const int bottomLeft = grey(10, 190);
        const int bottomRight = grey(190, 190);
        // One grey level of difference is left for rounding. The two checks below ask for steps of
        // more than 3 levels, so rounding alone cannot satisfy them.
        QVERIFY2(std::abs(topRight - bottomLeft) <= 1, qPrintable(QStringLiteral("%1 %2").arg(topRight).arg(bottomLeft)));
        QVERIFY(topLeft > topRight + 3);
        QVERIFY(topRight > bottomRight + 3);
        // The object belongs to the caller of create(), and setParentItem() gives it a visual
        // parent but no owner. It goes while the view and its engine still exist.
        delete box;
    }

    // The system's reduced-motion switch is followed when it changes, not
    // only at start; a value set by hand stands until the system changes.
    void reducedMotionFollowsTheSystem()
    {
        // A failing QVERIFY returns from the test early, and the guard removes the variable then
        // too, so later tests do not inherit it.
        const auto restore = qScopeGuard([] { qunsetenv("TOVRA_REDUCED_MOTION"); });
        qputenv("TOVRA_REDUCED_MOTION", "0");
        HomeFixture home(TunnelStage::Disconnected);
        QVERIFY(home.show());
        HomeViewModel &model = home.singletons->home();
        QQuickItem *button = home.button();
        QVERIFY(button->property("ringsRunning").toBool());

        // A changed environment variable announces nothing by itself. Leaving the application and
        // coming back is the moment at which the new value has to be picked up, and emitting the
        // signals stands for that without touching real windows.
        auto awayAndBack = [] {
            Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
            Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        };
        qputenv("TOVRA_REDUCED_MOTION", "1");
        awayAndBack();
        QVERIFY(model.reducedMotion());
        QVERIFY(!button->property("ringsRunning").toBool());

        qputenv("TOVRA_REDUCED_MOTION", "0");
        awayAndBack();
        QVERIFY(!model.reducedMotion());
        QVERIFY(button->property("ringsRunning").toBool());

        // The variable still reads "0", as it did the last time, so the round trip brings no
        // change and the value set by hand must survive it.
        model.setReducedMotion(true);
        awayAndBack();
        QVERIFY(model.reducedMotion());
    }

    // The focus ring shows while the keyboard is in use, and goes at a click.
    void powerButtonFocusRing()
    {
        HomeFixture home(TunnelStage::Disconnected);
        QVERIFY(home.show());
        QQuickItem *ring = home.find("powerFocusRing");
        QVERIFY(ring);
        QTRY_VERIFY(home.button()->hasActiveFocus());
        // The button has focus from the start, but focus alone does not show the ring; a key press
        // has to come first.
        QVERIFY(!ring->isVisible());
        QTest::keyClick(home.view.get(), Qt::Key_Down);
        QVERIFY(ring->isVisible());
        // The bottom left corner is away from the button, so the click hides the ring without
        // connecting.
        QTest::mouseClick(home.view.get(), Qt::LeftButton, {}, QPoint(5, home.view->height() - 5));
        QVERIFY(!ring->isVisible());
        QCOMPARE(home.connection.connects, 0);
    }

    // Pointer over the card or focus in it keeps it on its page; Tab reaches
    // it and the arrow keys page it.
    void tipsHeldAndPagedByKeyboard()
    {
        HomeFixture home(TunnelStage::Disconnected, threeTips);
        QVERIFY(home.show());
        TipsModel &tips = home.singletons->tips();
        QQuickItem *slider = home.find("tipsSlider");
        QTRY_VERIFY(tips.viewAttached());
        // The card has to be laid out first, since the pointer position below is worked out from
        // its size and place.
        QTRY_VERIFY(slider->height() > 100);
        QVERIFY(tips.isRunning());

        const QPoint onCard = slider->mapToScene(QPointF(slider->width() / 2, 20)).toPoint();
        QTest::mouseMove(home.view.get(), onCard);
        QTRY_VERIFY(tips.held());
        QVERIFY(!tips.isRunning());
        // Moving to the button takes the pointer off the card, which must end the hold and start
        // the advance again.
        QTest::mouseMove(home.view.get(), home.buttonCentre());
        QTRY_VERIFY(!tips.held());
        QVERIFY(tips.isRunning());
        QCOMPARE(home.view->cursor().shape(), Qt::PointingHandCursor);

        QTest::keyClick(home.view.get(), Qt::Key_Tab);
        QTRY_VERIFY(slider->hasActiveFocus());
        // The pointer is over the button now, so this hold comes from focus alone.
        QVERIFY(tips.held());
        QVERIFY(!tips.isRunning());
        QVERIFY(home.find("tipsFocusRing")->isVisible());
        const int first = tips.shownIndex();
        QTest::keyClick(home.view.get(), Qt::Key_Right);
        // Paging wraps round: from the last page, 2, Right leads to (2 + 1) % 3 = 0.
        QCOMPARE(tips.shownIndex(), (first + 1) % 3);
        QTest::keyClick(home.view.get(), Qt::Key_Left);
        QTest::keyClick(home.view.get(), Qt::Key_Left);
        // One step right and two left make one step left in all, written as + 2 to stay positive.
        // From first = 0 the pages are 1, 0 and 2, so this also wraps backwards.
        QCOMPARE(tips.shownIndex(), (first + 2) % 3);

        // Enter does nothing here; Tab goes back to the button, where it works.
        QTest::keyClick(home.view.get(), Qt::Key_Return);
        QCOMPARE(home.connection.connects, 0);
        QTest::keyClick(home.view.get(), Qt::Key_Tab);
        QTRY_VERIFY(home.button()->hasActiveFocus());
        QVERIFY(!tips.held());
        QTest::keyClick(home.view.get(), Qt::Key_Return);
        QCOMPARE(home.connection.connects, 1);
    }

    // The slider item exists even without tips, but it is hidden, takes no height and does not
    // attach itself to the model, so nothing advances unseen.
    void noTipsNoCard()
    {
        HomeFixture home(TunnelStage::Disconnected);
        QVERIFY(home.show());
        QQuickItem *slider = home.find("tipsSlider");
        QVERIFY(slider);
        QVERIFY(!slider->isVisible());
        QCOMPARE(slider->height(), 0.0);
        QVERIFY(!home.singletons->tips().viewAttached());
    }

    // Regions given as an object show the selector, regions given as an array do not.
    // TestHomeViewModel goes through the remaining shapes.
    void regionSlot_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<bool>("shown");
        QTest::newRow("map") << QByteArray(R"({"regions":{"de":"Germany"}})") << true;
        QTest::newRow("list") << QByteArray(R"({"regions":["de"]})") << false;
    }
    void regionSlot()
    {
        QFETCH(QByteArray, config);
        QFETCH(bool, shown);
        HomeFixture home(TunnelStage::Disconnected, config.constData());
        QVERIFY(home.show());
        QCOMPARE(home.find("regionSelectorSlot")->isVisible(), shown);
    }

    // Another route over the home page mutes the rings; going back resumes them.
    void coveredByAnotherRoute()
    {
        // Loads the application's own Main.qml, since covering the page takes the shell with its
        // routes. State, configuration and connection are in place before the load, because the
        // bindings read them as soon as the QML is created.
        TestEnvironment env(shortTimings());
        env.state->setVpnState(TunnelStage::Disconnected);
        env.state->setConfig(configFromJson(siteConfig));
        UiSingletons singletons(env.state.get());
        FakeConnection connection;
        singletons.setConnection(&connection);
        // Declared last, so the engine and its QML objects are destroyed before the state and the
        // singletons they read from.
        QQmlApplicationEngine engine;
        engine.load(QUrl(QStringLiteral("qrc:/Tovra/Main.qml")));
        // load() returns nothing; a QML error shows only as an empty list of root objects.
        QVERIFY(!engine.rootObjects().isEmpty());
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QQuickItem *shell = findItem(window->contentItem(), QStringLiteral("appShell"));
        QQuickItem *button = findItem(window->contentItem(), QStringLiteral("powerButton"));
        QQuickItem *home = findItem(window->contentItem(), QStringLiteral("homeScreen"));
        QVERIFY(shell && button && home);
        QVERIFY(!home->property("covered").toBool());

        // An untyped parameter of a QML function is a QVariant to C++, so the argument has to be
        // passed as one or the call finds no match. Route 0 is the home page.
        QMetaObject::invokeMethod(shell, "navigate", Q_ARG(QVariant, QVariant(1)));
        QTRY_VERIFY(home->property("covered").toBool());
        QVERIFY(!button->property("ringsRunning").toBool());

        QMetaObject::invokeMethod(shell, "navigate", Q_ARG(QVariant, QVariant(0)));
        QTRY_VERIFY(!home->property("covered").toBool());
        // The rings may already have reached their pause between two cycles when this is polled,
        // so resting counts as resumed too.
        QTRY_VERIFY(button->property("ringsRunning").toBool() || button->property("resting").toBool());
    }
};

// Refers to the QML module's static plugin so that the linker keeps it; without it the import of
// Tovra would not be found.
Q_IMPORT_QML_PLUGIN(TovraPlugin)

QTEST_MAIN(TestHomeScreen)
#include "tst_homescreen.moc"
