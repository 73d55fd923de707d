/*
 * Drives the profile screen with simulated clicks and keys, then checks both the visible items and
 * the view models behind them. Each test starts a DemoService, builds a Screen on its address and
 * waits for the window before acting. Items are found by object name, so renaming one in QML
 * breaks the lookup here. Results that arrive through the service or the event loop are awaited
 * with the QTRY_ macros, while plain checks cover what must already hold.
 */
#include "profilefixture.h"
#include "ui/uisingletons.h"

#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Pulls in the statically linked QML module, which the linker could otherwise drop; it has to
// stand outside any namespace.
Q_IMPORT_QML_PLUGIN(TovraPlugin)

namespace {

// Finds an item by object name in the visual tree, dialogs included (they sit
// in the window's overlay, outside the screen's own tree).
QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    // One return serves both cases: a null root gives null, a match gives the item. The search is
    // depth first, so the first of several equal names wins.
    if (!root || root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

void typeText(QWindow *window, const QString &text)
{
    // Keys go to whichever item has focus, so callers wait for the field's focus first. toLatin1
    // turns characters outside Latin-1 into 0, so keep the text plain.
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

} // namespace

// The real profile view offscreen, bound to its view models and the local
// service, where a binding decides what the user sees or where the focus goes.
class TestProfileScreen : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void limitTextReplacesAddButton();
    void emailDialogMovesFocusToCode();
    void removalClosesDialogAndDropsRow();
    void codeDialogKeyboard();

private:
    struct Screen {
        explicit Screen(DemoService &service, const char *patch = "{}");
        QQuickItem *find(const char *name) const { return findItem(view.contentItem(), QString::fromLatin1(name)); }
        bool visible(const char *name) const
        {
            // A missing item counts as not visible, so a negative check also passes when the name
            // is misspelt.
            QQuickItem *item = find(name);
            return item && item->isVisible();
        }
        void click(const char *name)
        {
            QQuickItem *item = find(name);
            // A failure here is recorded but returns from click alone; the calling test goes on to
            // its next line.
            QVERIFY2(item && item->isVisible(), name);
            const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
            QTest::mouseClick(&view, Qt::LeftButton, {}, centre.toPoint());
        }

        // Members are destroyed in reverse order: the view first, then the singletons its bindings
        // read, then the fixture whose state and client the singletons point to.
        ServiceFixture svc;
        std::unique_ptr<UiSingletons> singletons;
        QQuickView view;
    };
};

TestProfileScreen::Screen::Screen(DemoService &service, const char *patch)
    : svc(service.url())
{
    // The patch must be in place before loadConfig below, and that load is awaited before the QML
    // source is set, so the screen starts with the patched configuration.
    service.setConfigPatch(Json::parse(patch));
    singletons = std::make_unique<UiSingletons>(svc.state.get());
    singletons->setService(svc.client.get());
    awaitOk(svc.client->loadConfig());
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(420, 760);
    view.setSource(QUrl(QStringLiteral("qrc:/Tovra/ProfileScreen.qml")));
    view.show();
    // Keyboard focus needs an active window, not just a shown one.
    view.requestActivate();
}

void TestProfileScreen::limitTextReplacesAddButton()
{
    DemoService service;
    QVERIFY(startService(service, true));
    // A limit of 1 is already reached by the single device the service starts with, so the text
    // takes the button's place.
    Screen s(service, R"({"device_limit":1})");
    QVERIFY(QTest::qWaitForWindowExposed(&s.view));
    QVERIFY(!s.visible("addDeviceButton"));
    QVERIFY(s.visible("deviceLimitText"));
    QCOMPARE(s.find("deviceLimitText")->property("text").toString(), QStringLiteral("You can have 1 devices per subscription"));

    service.setConfigPatch(Json::parse(R"({"device_limit":5})"));
    // The new limit of 5 reaches the screen only through a refresh, whose answer arrives later;
    // hence the retrying check.
    s.singletons->profile().refresh();
    QTRY_VERIFY(s.visible("addDeviceButton"));
    QVERIFY(!s.visible("deviceLimitText"));
}

void TestProfileScreen::emailDialogMovesFocusToCode()
{
    DemoService service;
    QVERIFY(startService(service, true));
    Screen s(service);
    // Waits for activation and not mere exposure, because this test types and checks active focus.
    QVERIFY(QTest::qWaitForWindowActive(&s.view));
    s.click("loginByEmailButton");
    QTRY_VERIFY(s.visible("emailField"));
    QQuickItem *email = s.find("emailField");
    QTRY_VERIFY(email->hasActiveFocus());
    QVERIFY(!s.visible("emailCodeField"));

    typeText(&s.view, QStringLiteral("demo@tovra.example"));
    QTest::keyClick(&s.view, Qt::Key_Return);
    QTRY_VERIFY(s.visible("emailCodeField"));
    QQuickItem *code = s.find("emailCodeField");
    QTRY_VERIFY(code->hasActiveFocus());

    typeText(&s.view, QStringLiteral("123456"));
    QTest::keyClick(&s.view, Qt::Key_Return);
    QTRY_VERIFY(!s.visible("emailLoginDialog"));
    QCOMPARE(s.singletons->notices().text(), QStringLiteral("Successfully joined subscription"));
    // The joined subscription's devices may arrive after the dialog has closed, so the count is
    // awaited.
    QTRY_COMPARE(s.singletons->profile().devices().size(), 3);
}

void TestProfileScreen::removalClosesDialogAndDropsRow()
{
    DemoService service;
    QVERIFY(startService(service, true));
    Screen s(service);
    QVERIFY(QTest::qWaitForWindowExposed(&s.view));
    QCOMPARE(s.singletons->profile().devices().size(), 1);

    // A refusal keeps the dialog open for another try.
    service.setBehaviour(QStringLiteral("/api/remove-device"), DemoBehaviour::answer(500, "{}").once());
    s.click("removeDeviceButton");
    QTRY_VERIFY(s.visible("removeDeviceDialog"));
    s.click("confirmRemoveButton");
    QTRY_COMPARE(s.singletons->notices().text(), QStringLiteral("Failed to remove device"));
    QVERIFY(s.visible("removeDeviceDialog"));

    // The next try succeeds: the dialog closes with the row gone.
    service.setBehaviour(QStringLiteral("/api/config"), DemoBehaviour::hold());
    // With configuration answers held back, a reload cannot be what removes the row; the removal
    // itself has to drop it.
    s.click("confirmRemoveButton");
    QTRY_VERIFY(!s.visible("removeDeviceDialog"));
    QCOMPARE(s.singletons->notices().text(), QStringLiteral("Device removed"));
    QVERIFY(!s.visible("removeDeviceButton"));
    // Lets the held answers go before the screen and service are torn down.
    service.releaseHeld();
}

void TestProfileScreen::codeDialogKeyboard()
{
    DemoService service;
    QVERIFY(startService(service, true));
    Screen s(service);
    QVERIFY(QTest::qWaitForWindowActive(&s.view));
    s.click("loginByCodeButton");
    QTRY_VERIFY(s.visible("codeField"));
    QTRY_VERIFY(s.find("codeField")->hasActiveFocus());

    // Enter on an empty field asks for the code and keeps the dialog.
    QTest::keyClick(&s.view, Qt::Key_Return);
    // No retry is needed: an empty code is turned down at once, without asking the service.
    QCOMPARE(s.singletons->notices().text(), QStringLiteral("Please enter the code"));
    QVERIFY(s.visible("codeLoginDialog"));

    // Tab goes on to the buttons; Escape cancels.
    QTest::keyClick(&s.view, Qt::Key_Tab);
    QVERIFY(!s.find("codeField")->hasActiveFocus());
    QTest::keyClick(&s.view, Qt::Key_Escape);
    QTRY_VERIFY(!s.visible("codeLoginDialog"));
    // The view model must agree that the dialog is closed; otherwise it would be hidden on screen
    // but still open in state.
    QVERIFY(!s.singletons->profile().codeLoginDialog()->isOpen());
}

// A QQuickView needs a GUI application, which this macro creates.
QTEST_MAIN(TestProfileScreen)
#include "tst_profilescreen.moc"
