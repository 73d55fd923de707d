#include "homefixture.h"
#include "ui/promptsviewmodel.h"
#include "ui/regionselectorviewmodel.h"

#include <QFontMetricsF>
#include <QQmlComponent>
#include <QRegularExpression>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

Q_IMPORT_QML_PLUGIN(TovraPlugin)

// The region pill and the consent dialog as the user meets them: real views,
// offscreen, driven by keys and clicks.

namespace {

const char *regionsConfig = R"({"regions":{"auto":"de","de":"Germany","nl":"Netherlands","eu":"Europe"}})";

// Whether an item and all its ancestors are visible.
bool shown(QQuickItem *item)
{
    return item && item->isVisible() && item->opacity() > 0;
}

} // namespace

class TestPromptHosts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pillKeyboard()
    {
        HomeFixture f(TunnelStage::Disconnected, regionsConfig);
        QVERIFY(f.show());
        QQuickItem *pill = f.find("regionSelector");
        QVERIFY(pill);
        QTRY_VERIFY(shown(pill));
        QQuickItem *label = f.find("regionLabel");
        QVERIFY(label);
        QCOMPARE(label->property("text").toString(), QStringLiteral("Auto"));

        pill->forceActiveFocus();
        QVERIFY(pill->hasActiveFocus());
        // Escape closes the menu without a choice.
        QTest::keyClick(f.view.get(), Qt::Key_Space);
        QQuickItem *list = nullptr;
        QTRY_VERIFY((list = findItem(f.view->contentItem(), QStringLiteral("regionMenuList"))) && shown(list));
        QCOMPARE(list->property("currentIndex").toInt(), 0); // Auto, the current choice
        QTest::keyClick(f.view.get(), Qt::Key_Escape);
        QTRY_VERIFY(!shown(list));
        QVERIFY(f.connection.regionChoices.isEmpty());

        // Enter opens, arrows move, Enter chooses.
        pill->forceActiveFocus();
        QTest::keyClick(f.view.get(), Qt::Key_Return);
        QTRY_VERIFY(shown(list));
        QTest::keyClick(f.view.get(), Qt::Key_Down);
        QTest::keyClick(f.view.get(), Qt::Key_Down);
        QCOMPARE(list->property("currentIndex").toInt(), 2);
        QTest::keyClick(f.view.get(), Qt::Key_Return);
        QTRY_VERIFY(!shown(list));
        QCOMPARE(f.connection.regionChoices, QStringList{QStringLiteral("nl")});
        // The main Enter key did not reach the power button meanwhile.
        QCOMPARE(f.connection.connects, 0);
    }

    void pillFollowsStoredRegion()
    {
        HomeFixture f(TunnelStage::Disconnected, regionsConfig);
        QVERIFY(f.show());
        QQuickItem *label = f.find("regionLabel");
        QVERIFY(label);
        QVERIFY(runToEnd(f.env.prefs->setRegion(QStringLiteral("eu"))).value.value_or(false));
        QTRY_COMPARE(label->property("text").toString(), QStringLiteral("Europe"));
        QVERIFY(f.singletons->regions().flagUrl().isEmpty()); // no country: the globe
    }

    void pillContentStaysInside_data()
    {
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("elided");
        QTest::newRow("auto") << QStringLiteral("auto") << QStringLiteral("Auto") << false;
        QTest::newRow("flag and a long name") << QStringLiteral("nl") << QStringLiteral("Netherlands") << false;
        QTest::newRow("name wider than the pill") << QStringLiteral("far") << QStringLiteral("The Farthest Region Of All") << true;
    }

    // The leading picture, the name and the chevron sit in that order, whole,
    // inside the pill; a name too long for it is elided, never cut off.
    void pillContentStaysInside()
    {
        QFETCH(QString, region);
        QFETCH(QString, name);
        QFETCH(bool, elided);
        HomeFixture f(TunnelStage::Disconnected,
                      R"({"regions":{"auto":"de","de":"Germany","nl":"Netherlands","far":"The Farthest Region Of All"}})");
        QVERIFY(f.show());
        QVERIFY(runToEnd(f.env.prefs->setRegion(region)).value.value_or(false));
        QQuickItem *pill = f.find("regionSelector");
        QQuickItem *label = f.find("regionLabel");
        QQuickItem *chevron = f.find("regionChevron");
        QVERIFY(pill && label && chevron);
        QTRY_COMPARE(label->property("text").toString(), name);
        QTRY_VERIFY(shown(pill));
        // The row places its children when the window polishes, after the
        // new name has changed the label's width: measure the settled row.
        QVERIFY(QQuickTest::qWaitForPolish(f.view.get()));

        const auto sceneRect = [](QQuickItem *item) { return QRectF(item->mapToScene(QPointF(0, 0)), item->size()); };
        const QRectF pillRect = sceneRect(pill);
        const QRectF labelRect = sceneRect(label);
        const QRectF chevronRect = sceneRect(chevron);
        QVERIFY2(label->width() > 0, "the name has no room");
        QVERIFY(pillRect.contains(labelRect));
        QVERIFY(pillRect.contains(chevronRect));
        QVERIFY(chevronRect.left() >= labelRect.right());
        QCOMPARE(label->property("truncated").toBool(), elided);
        // Centred as one group.
        QVERIFY(qAbs((labelRect.left() - pillRect.left()) - (pillRect.right() - chevronRect.right())) < 40);
    }

    void consentDialog()
    {
        TestEnvironment env;
        UiSingletons singletons(env.state.get());
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine);
        // In a window that sizes it: the wrapped text must not feed the
        // dialog's height back into its own layout.
        component.setData("import QtQuick\nimport Tovra\nWindow { width: 420; height: 700; visible: true; ConsentDialog {} }",
                          QUrl(QStringLiteral("qrc:/consentwindow.qml")));
        QTest::failOnWarning(QRegularExpression(QStringLiteral("Binding loop")));
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        auto &window = *qobject_cast<QQuickWindow *>(root.get());
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        singletons.prompts().showConsentDialog();
        QQuickItem *allow = nullptr;
        QTRY_VERIFY((allow = findItem(window.contentItem(), QStringLiteral("consentAllowButton"))) && shown(allow));
        QQuickItem *cancel = findItem(window.contentItem(), QStringLiteral("consentCancelButton"));
        QVERIFY(cancel);
        QQuickItem *text = findItem(window.contentItem(), QStringLiteral("consentText"));
        QVERIFY(text && shown(text));
        QVERIFY(text->height() > 2 * QFontMetricsF(text->property("font").value<QFont>()).height()); // wrapped, not cut

        // A click outside and Escape do nothing.
        QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(5, 5));
        QTest::keyClick(&window, Qt::Key_Escape);
        QTest::qWait(50);
        QVERIFY(shown(allow));
        QVERIFY(!env.prefs->consentGiven());

        // Cancel asks to leave and keeps the dialog; nothing is stored.
        QSignalSpy leave(&singletons.prompts(), &PromptsViewModel::leaveRequested);
        QTest::mouseClick(&window, Qt::LeftButton, {}, cancel->mapToScene(QPointF(cancel->width() / 2, cancel->height() / 2)).toPoint());
        QCOMPARE(leave.count(), 1);
        QTest::qWait(50);
        QVERIFY(shown(allow));
        QVERIFY(!env.prefs->consentGiven());

        QTest::mouseClick(&window, Qt::LeftButton, {}, allow->mapToScene(QPointF(allow->width() / 2, allow->height() / 2)).toPoint());
        QVERIFY(env.prefs->consentGiven());
        QVERIFY(!singletons.prompts().consentVisible());
        QTRY_VERIFY(!shown(allow));
    }
};

QTEST_MAIN(TestPromptHosts)
#include "tst_prompthosts.moc"
