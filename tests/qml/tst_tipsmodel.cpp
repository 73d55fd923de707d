/*
 * Drives a TipsModel through the state it reads and checks what a tips card would show: which
 * tips, at which index and at what height. A test fills env.state with service tips, an override
 * or the ninja switch, calls setUp() to load them, and attaches a view where it expects the index
 * to move. Later changes to the state reach the model at an advance or a resize, not at once.
 * Tests that step by hand use a 5 s interval to keep the timer out of the way; tests of the timer
 * use 20 ms.
 */
#include "testsupport.h"
#include "ui/tipsmodel.h"

#include <QFontDatabase>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Three tips, so the index wraps from 2 back to 0; the index sequences expected below rest on that
// count.
const char *threeTips = R"({"tips":[["A","first"],["B","second"],["C","third"]]})";

TipList tipList(std::initializer_list<std::pair<const char *, const char *>> tips)
{
    TipList result;
    for (const auto &[title, body] : tips)
        result.append({QString::fromUtf8(title), QString::fromUtf8(body)});
    return result;
}

} // namespace

class TestTipsModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Runs once before the first test, so the fonts are registered by the time any text is
        // measured.
        for (const char *font : {":/fonts/Lato-Regular.ttf", ":/fonts/Lato-Bold.ttf"})
            QFontDatabase::addApplicationFont(QString::fromLatin1(font));
    }

    void precedence_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<TipList>("override");
        QTest::addColumn<bool>("ninja");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<TipList>("expected");

        const TipList service = tipList({{"A", "first"}, {"B", "second"}, {"C", "third"}});
        const TipList error = tipList({{"Error", "Can't connect:\nboom"}});
        const TipList ninjaEn = tipList({{"Info", "Tovra is connected and functioning normally"}});
        const TipList ninjaRu = {{QStringLiteral("Инфо"), QStringLiteral("Tovra подключена и работает нормально")}};

        // Ninja text beats the override, and the override beats the service tips. A bare literal
        // such as "en" is stored in the row as a QString, which is the type the lang column needs.
        QTest::newRow("service tips") << QByteArray(threeTips) << TipList() << false << "en" << service;
        QTest::newRow("override wins") << QByteArray(threeTips) << error << false << "en" << error;
        QTest::newRow("override without service tips") << QByteArray("{}") << error << false << "en" << error;
        QTest::newRow("ninja, English") << QByteArray(threeTips) << TipList() << true << "en" << ninjaEn;
        // Ninja mode replaces the override too, not just the service tips.
        QTest::newRow("ninja, Russian") << QByteArray(threeTips) << error << true << "ru" << ninjaRu;
        // A language without a ninja text of its own, here German, gets the English one.
        QTest::newRow("ninja, German system") << QByteArray(threeTips) << TipList() << true << "de" << ninjaEn;
        QTest::newRow("nothing") << QByteArray("{}") << TipList() << false << "en" << TipList();
        // Ninja mode replaces tips but does not create them: with no service tips and no override
        // the list stays empty. A null or empty "tips" value counts as no tips in the same way.
        QTest::newRow("ninja with nothing") << QByteArray("{}") << TipList() << true << "ru" << TipList();
        QTest::newRow("null tips") << QByteArray(R"({"tips":null})") << TipList() << true << "en" << TipList();
        QTest::newRow("empty tips") << QByteArray(R"({"tips":[]})") << TipList() << true << "en" << TipList();
    }
    void precedence()
    {
        QFETCH(QByteArray, config);
        QFETCH(TipList, override);
        QFETCH(bool, ninja);
        QFETCH(QString, lang);
        QFETCH(TipList, expected);

        TestEnvironment env(Timings(), lang);
        env.state->setConfig(configFromJson(config.constData()));
        env.state->setTipsOverride(override);
        env.state->setNinjaMode(ninja);
        // The model gets a plain pointer to the state, so env is declared first and is destroyed
        // last.
        TipsModel tips(env.state.get(), 5s);
        // visibleTips() works the list out from the state, so it is already right before setUp().
        // The checks further down look at what setUp() has loaded.
        QCOMPARE(tips.visibleTips(), expected);
        tips.setUp();
        QCOMPARE(tips.isShown(), !expected.isEmpty());
        QCOMPARE(tips.count(), expected.size());
        // No tips means no card height either, so an empty list must not fall back to the minimum
        // height.
        QCOMPARE(tips.cardHeight() > 0, !expected.isEmpty());
    }

    void advanceWrapsAndFollowsSwipes()
    {
        TestEnvironment env;
        env.state->setConfig(configFromJson(threeTips));
        TipsModel tips(env.state.get(), 5s);
        tips.setUp();
        tips.setViewAttached(true);
        QSignalSpy advanced(&tips, &TipsModel::advanced);
        QList<int> seen;
        for (int i = 0; i < 4; ++i) {
            QVERIFY(tips.advance());
            seen << tips.currentIndex();
        }
        // The index starts at 0 and each advance adds one modulo 3: 1, 2, then 3 % 3 = 0, then 1.
        QCOMPARE(seen, QList<int>({1, 2, 0, 1}));
        QCOMPARE(advanced.count(), 4);
        // The first argument of the signal is the index just reached.
        QCOMPARE(advanced.last().at(0).toInt(), 1);

        // A swipe sets the model's index, so the next advance goes on from there: (2 + 1) % 3 = 0.
        tips.swipedTo(2);
        QCOMPARE(tips.currentIndex(), 2);
        QVERIFY(tips.advance());
        QCOMPARE(tips.currentIndex(), 0);
    }

    void singleTipStays()
    {
        TestEnvironment env;
        env.state->setConfig(configFromJson(R"({"tips":[["Only","one"]]})"));
        TipsModel tips(env.state.get(), 5s);
        tips.setUp();
        tips.setViewAttached(true);
        // The result is true although the index stays, since (0 + 1) % 1 = 0. It does not tell
        // whether the index changed.
        QVERIFY(tips.advance());
        QCOMPARE(tips.currentIndex(), 0);
    }

    void noViewNoAdvance()
    {
        TestEnvironment env;
        TipsModel tips(env.state.get(), 5s);
        tips.setUp();
        QVERIFY(!tips.isShown());
        QVERIFY(!tips.advance());
        QCOMPARE(tips.currentIndex(), 0);

        // Tips that arrive while nothing is on screen show up at the next
        // tick, without moving the index.
        env.state->setTipsOverride(tipList({{"Error", "boom"}, {"Error", "again"}}));
        QVERIFY(!tips.isShown());
        // Without a view the call returns false and leaves the index alone, but it still reads the
        // sources again, which is why isShown() turns true.
        QVERIFY(!tips.advance());
        QVERIFY(tips.isShown());
        QCOMPARE(tips.currentIndex(), 0);
    }

    void overrideWaitsForTheNextTick()
    {
        TestEnvironment env;
        env.state->setConfig(configFromJson(threeTips));
        TipsModel tips(env.state.get(), 5s);
        tips.setUp();
        tips.setViewAttached(true);
        QVERIFY(tips.advance());
        QVERIFY(tips.advance());
        QCOMPARE(tips.currentIndex(), 2);

        env.state->setTipsOverride(tipList({{"Error", "Can't connect:\nboom"}}));
        // The override is already in the state, yet the model keeps its loaded list of three until
        // the next advance.
        QCOMPARE(tips.count(), 3);
        QVERIFY(tips.advance());
        QCOMPARE(tips.snapshot(), tipList({{"Error", "Can't connect:\nboom"}}));
        QCOMPARE(tips.currentIndex(), 0);

        // Cleared on connect: the service tips come back at a later refresh.
        env.state->setTipsOverride({});
        // The list is refreshed before the step is taken: with the new count the index is (0 + 1)
        // % 3 = 1, while the old count of 1 would have left it at 0.
        QVERIFY(tips.advance());
        QCOMPARE(tips.count(), 3);
        QCOMPARE(tips.currentIndex(), 1);
    }

    void indexIsTakenModuloTheCount()
    {
        TestEnvironment env;
        env.state->setConfig(configFromJson(threeTips));
        TipsModel tips(env.state.get(), 5s);
        tips.setUp();
        tips.swipedTo(2);
        env.state->setTipsOverride(tipList({{"W", "one"}, {"W", "two"}}));
        tips.setWindowWidth(500); // a size change reads the sources again
        QCOMPARE(tips.count(), 2);
        // currentIndex() keeps its raw value when the list shrinks, and shownIndex() reduces it: 2
        // % 2 = 0. Use the reduced one to look up a tip, as the raw one can lie past the end.
        QCOMPARE(tips.currentIndex(), 2);
        QCOMPARE(tips.shownIndex(), 0);
    }

    void timerAdvances()
    {
        TestEnvironment env;
        env.state->setConfig(configFromJson(threeTips));
        TipsModel tips(env.state.get(), 20ms);
        tips.setUp();
        // The timer starts with setUp(), before a view is attached; a tick moves the index once
        // there is a view as well.
        QVERIFY(tips.isRunning());
        tips.setViewAttached(true);
        // The macro runs the event loop while it polls, and the timer can fire only there.
        QTRY_COMPARE_WITH_TIMEOUT(tips.currentIndex(), 2, 2000);
        tips.tearDown();
        QVERIFY(!tips.isRunning());
    }

    void timerRunsWhileSetUpAndShown_data()
    {
        QTest::addColumn<bool>("setUp");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("running");
        QTest::newRow("set up, shown") << true << true << true;
        QTest::newRow("set up, hidden") << true << false << false;
        QTest::newRow("torn down, shown") << false << true << false;
        QTest::newRow("torn down, hidden") << false << false << false;
    }
    void timerRunsWhileSetUpAndShown()
    {
        QFETCH(bool, setUp);
        QFETCH(bool, shown);
        QFETCH(bool, running);
        TestEnvironment env;
        TipsModel tips(env.state.get(), 20ms);
        // Either order of the two switches ends the same.
        tips.setWindowShown(shown);
        // A window hidden before setUp() has to be remembered, or setUp() would start the timer
        // here.
        tips.setUp();
        if (!setUp)
            tips.tearDown();
        QCOMPARE(tips.isRunning(), running);

        TipsModel other(env.state.get(), 20ms);
        other.setUp();
        if (!setUp)
            other.tearDown();
        other.setWindowShown(shown);
        QCOMPARE(other.isRunning(), running);
    }

    // A hidden window's card stays on its tip; shown again, it moves on.
    void hiddenWindowPausesTheAdvance()
    {
        TestEnvironment env;
        env.state->setConfig(configFromJson(threeTips));
        TipsModel tips(env.state.get(), 20ms);
        tips.setUp();
        tips.setViewAttached(true);
        // Created after setUp(), so the first start of the timer is not counted: hiding gives
        // signal 1 and showing again signal 2.
        QSignalSpy running(&tips, &TipsModel::runningChanged);
        tips.setWindowShown(false);
        QVERIFY(!tips.isRunning());
        QCOMPARE(running.count(), 1);
        // 100 ms is five intervals, time enough for a timer that is still running to move the
        // index.
        QTest::qWait(100);
        QCOMPARE(tips.currentIndex(), 0);

        tips.setWindowShown(true);
        QVERIFY(tips.isRunning());
        QCOMPARE(running.count(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(tips.currentIndex(), 1, 2000);
    }

    // While the user holds the card (pointer on it, focus in it) it stays;
    // let go, it moves on again. A fresh set-up starts unheld.
    void heldCardStays()
    {
        TestEnvironment env;
        env.state->setConfig(configFromJson(threeTips));
        TipsModel tips(env.state.get(), 20ms);
        tips.setUp();
        tips.setViewAttached(true);
        tips.setHeld(true);
        QVERIFY(!tips.isRunning());
        QTest::qWait(100);
        QCOMPARE(tips.currentIndex(), 0);
        tips.setHeld(false);
        QVERIFY(tips.isRunning());
        QTRY_COMPARE_WITH_TIMEOUT(tips.currentIndex(), 1, 2000);

        // Torn down while held: if the flag survived, the timer would stay stopped after the next
        // setUp() until somebody let go of the card again.
        tips.setHeld(true);
        tips.tearDown();
        tips.setUp();
        QVERIFY(!tips.held());
        QVERIFY(tips.isRunning());
    }

    void pagingByKeyboard_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QList<int>>("steps");
        QTest::addColumn<QList<int>>("shown");
        QTest::newRow("on and round") << QByteArray(threeTips) << QList<int>{1, 1, 1} << QList<int>{1, 2, 0};
        // From 0 a step of -1 wraps to 2, the next gives 1, and +1 returns to 2. A plain C++
        // remainder would not do, because -1 % 3 is -1.
        QTest::newRow("back and round") << QByteArray(threeTips) << QList<int>{-1, -1, 1} << QList<int>{2, 1, 2};
        QTest::newRow("one tip stays") << QByteArray(R"({"tips":[["Only","one"]]})") << QList<int>{1, -1} << QList<int>{0, 0};
    }
    void pagingByKeyboard()
    {
        QFETCH(QByteArray, config);
        QFETCH(QList<int>, steps);
        QFETCH(QList<int>, shown);
        TestEnvironment env;
        env.state->setConfig(configFromJson(config.constData()));
        TipsModel tips(env.state.get(), 5s);
        tips.setUp();
        tips.setViewAttached(true);
        QSignalSpy advanced(&tips, &TipsModel::advanced);
        QList<int> seen;
        for (int step : steps) {
            tips.page(step);
            seen << tips.shownIndex();
        }
        QCOMPARE(seen, shown);
        // With several tips each step emits advanced once; with a single tip nothing moves and no
        // signal is sent.
        QCOMPARE(advanced.count(), tips.count() > 1 ? steps.size() : 0);

        // Nothing on screen: nothing to page.
        tips.setViewAttached(false);
        QVERIFY(!tips.page(1));
    }

    void height_data()
    {
        QTest::addColumn<double>("body");
        QTest::addColumn<bool>("hasTitle");
        QTest::addColumn<double>("expected");
        // The result never drops below 120. Above that, a body of 104 gives 144 without a title
        // and 165 with one, so the title adds 21.
        QTest::newRow("short, titled: minimum") << 20.8 << true << 120.0;
        QTest::newRow("tall, titled") << 104.0 << true << 165.0;
        QTest::newRow("tall, untitled") << 104.0 << false << 144.0;
        // 79 + 40 = 119 is one short of the minimum, so 120 is returned.
        QTest::newRow("just under the minimum") << 79.0 << false << 120.0;
    }
    void height()
    {
        QFETCH(double, body);
        QFETCH(bool, hasTitle);
        QFETCH(double, expected);
        QCOMPARE(TipsModel::calculateHeight(body, hasTitle), expected);
    }

    void measuring()
    {
        // One line is 16 * 1.3 = 20.8 high. Empty text still counts as one line, and a line break
        // in the text starts another.
        const double line = 16 * 1.3;
        QCOMPARE(TipsModel::measureBody(QStringLiteral("Short"), 300), line);
        QCOMPARE(TipsModel::measureBody(QString(), 300), line);
        QCOMPARE(TipsModel::measureBody(QStringLiteral("one\ntwo"), 300), 2 * line);
        // 300 characters, enough to need more than one line even at width 600; width 200 must need
        // more lines still.
        const QString longText = QStringLiteral("word ").repeated(60);
        const double wide = TipsModel::measureBody(longText, 600);
        const double narrow = TipsModel::measureBody(longText, 200);
        QVERIFY(wide > line);
        QVERIFY(narrow > wide);
        // Heights come in whole lines, so nothing may remain. The fuzzy comparison gives no slack
        // here, as against 0.0 it accepts only an exact zero.
        QCOMPARE(std::fmod(narrow, line), 0.0);
    }

    void cardHeightFollowsTheWindow()
    {
        TestEnvironment env;
        env.state->setConfig(configFromJson(R"({"tips":[["T","long long long long long long long long long long long long long long long long long long long long long long long long long long long long long"]]})"));
        TipsModel tips(env.state.get(), 5s);
        tips.setUp();
        tips.setWindowWidth(1000);
        const double wide = tips.cardHeight();
        // Attached after the first width is set, so only signals caused by narrowing to 200 are
        // counted.
        QSignalSpy changed(&tips, &TipsModel::cardHeightChanged);
        tips.setWindowWidth(200);
        QVERIFY(changed.count() >= 1);
        QVERIFY(tips.cardHeight() > wide);
        QVERIFY(wide >= 120);
    }

    void linkify_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("html");
        // The text is escaped, so that characters of a tip that mean something in HTML are shown
        // as they are.
        QTest::newRow("plain, escaped") << "a < b & \"c\"" << "a &lt; b &amp; &quot;c&quot;";
        // The full stop ends the sentence, not the address, and stays outside the link.
        QTest::newRow("web address")
            << "See https://tovra.example/help."
            << R"(See <a href="https://tovra.example/help" style="text-decoration:none">https://tovra.example/help</a>.)";
        // The link target gains a scheme, while the visible text stays as written.
        QTest::newRow("www") << "www.tovra.example"
                             << R"(<a href="https://www.tovra.example" style="text-decoration:none">www.tovra.example</a>)";
        QTest::newRow("e-mail") << "Write to help@tovra.example, please"
                                << R"(Write to <a href="mailto:help@tovra.example" style="text-decoration:none">help@tovra.example</a>, please)";
        QTest::newRow("line break") << "Can't connect:\nboom" << "Can't connect:<br>boom";
        // The ampersand is escaped in both the link target and the visible text, since both are
        // part of the HTML.
        QTest::newRow("query with ampersand")
            << "https://x.example/?a=1&b=2"
            << R"(<a href="https://x.example/?a=1&amp;b=2" style="text-decoration:none">https://x.example/?a=1&amp;b=2</a>)";
    }
    void linkify()
    {
        QFETCH(QString, text);
        QFETCH(QString, html);
        QCOMPARE(TipsModel::linkify(text), html);
    }
};

// Fonts need a GUI application object, which this macro creates and QTEST_GUILESS_MAIN would not.
QTEST_MAIN(TestTipsModel)
#include "tst_tipsmodel.moc"
