#include "profilefixture.h"
#include "ui/uisingletons.h"

#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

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
    void iconButtonsByKeyboard_data();
    void iconButtonsByKeyboard();
    void placeholdersShowInFocusedFields_data();
    void placeholdersShowInFocusedFields();
    void purchaseScrollBarBesideTheWheel();

private:
    struct Screen {
        explicit Screen(DemoService &service, const char *patch = "{}", QSize size = {420, 760});
        QQuickItem *find(const char *name) const { return findItem(view.contentItem(), QString::fromLatin1(name)); }
        bool visible(const char *name) const
        {
            QQuickItem *item = find(name);
            return item && item->isVisible();
        }
        void click(const char *name)
        {
            QQuickItem *item = find(name);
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

TestProfileScreen::Screen::Screen(DemoService &service, const char *patch, QSize size)
    : svc(service.url())
{
    service.setConfigPatch(Json::parse(patch));
    singletons = std::make_unique<UiSingletons>(svc.state.get());
    singletons->setService(svc.client.get());
    awaitOk(svc.client->loadConfig());
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(size);
    view.setSource(QUrl(QStringLiteral("qrc:/Tovra/ProfileScreen.qml")));
    view.show();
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

void TestProfileScreen::iconButtonsByKeyboard_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QString>("path"); // the request Return sends
    QTest::newRow("refresh") << QByteArray("refreshSubscriptionButton") << QStringLiteral("/api/config");
    QTest::newRow("delete") << QByteArray("removeDeviceButton") << QString();
}

// The card's refresh and a row's delete button, reached by the keyboard,
// show a ring; Return presses them.
void TestProfileScreen::iconButtonsByKeyboard()
{
    QFETCH(QByteArray, button);
    QFETCH(QString, path);
    DemoService service;
    QVERIFY(startService(service, true));
    Screen s(service);
    QVERIFY(QTest::qWaitForWindowActive(&s.view));
    QQuickItem *item = s.find(button.constData());
    QVERIFY(item);
    QQuickItem *ring = findItem(item, QStringLiteral("focusRing"));
    QVERIFY(ring);
    QVERIFY(!ring->isVisible());
    item->forceActiveFocus(Qt::TabFocusReason);
    QVERIFY(ring->isVisible());

    const qsizetype before = path.isEmpty() ? 0 : service.requests(path).size();
    QTest::keyClick(&s.view, Qt::Key_Return);
    if (path.isEmpty())
        QTRY_VERIFY(s.visible("removeDeviceDialog"));
    else
        QTRY_COMPARE(service.requests(path).size(), before + 1);
}

void TestProfileScreen::placeholdersShowInFocusedFields_data()
{
    QTest::addColumn<QByteArray>("opener");
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QString>("placeholder");
    QTest::newRow("code") << QByteArray("loginByCodeButton") << QByteArray("codeField") << QStringLiteral("Code");
    QTest::newRow("email") << QByteArray("loginByEmailButton") << QByteArray("emailField") << QStringLiteral("Email");
}

// The centred fields keep their placeholder while they have the focus and
// are empty; a typed character takes it away.
void TestProfileScreen::placeholdersShowInFocusedFields()
{
    QFETCH(QByteArray, opener);
    QFETCH(QByteArray, field);
    QFETCH(QString, placeholder);
    DemoService service;
    QVERIFY(startService(service, true));
    Screen s(service, R"({"login_by_email":true})");
    QVERIFY(QTest::qWaitForWindowActive(&s.view));
    s.click(opener.constData());
    QQuickItem *input = nullptr;
    QTRY_VERIFY((input = s.find(field.constData())) && input->hasActiveFocus());
    QQuickItem *hint = findItem(input, QStringLiteral("placeholder"));
    QVERIFY(hint);
    QCOMPARE(hint->property("text").toString(), placeholder);
    QVERIFY(hint->isVisible());
    // The cursor stands at the hint's start, not in the middle of it.
    const QRectF cursor = input->property("cursorRectangle").toRectF();
    const qreal hintStart = (input->width() - hint->implicitWidth()) / 2;
    QVERIFY2(qAbs(cursor.x() - hintStart) < 4, qPrintable(QStringLiteral("%1 against %2").arg(cursor.x()).arg(hintStart)));

    QTest::keyClick(&s.view, Qt::Key_1);
    QVERIFY(!hint->isVisible());
    QTest::keyClick(&s.view, Qt::Key_Backspace);
    QVERIFY(hint->isVisible());
}

// A window wider than tall gives the short wheel and a dialog that scrolls:
// its scroll bar stands beside the wheel's frame, not over it.
void TestProfileScreen::purchaseScrollBarBesideTheWheel()
{
    DemoService service;
    QVERIFY(startService(service, true));
    Screen s(service, R"({"payment_methods":{"card":"Bank card","sbp":"Faster Payments"},"device_limits":[3,5]})", QSize(760, 340));
    QVERIFY(QTest::qWaitForWindowExposed(&s.view));
    QVERIFY(s.singletons->profile().purchaseDialog()->open(s.view.width(), s.view.height()));
    QTRY_VERIFY(s.visible("monthWheelFrame"));
    QVERIFY(QQuickTest::qWaitForPolish(&s.view)); // the layouts have placed the choices
    QQuickItem *frame = s.find("monthWheelFrame");
    QQuickItem *bar = s.find("purchaseScrollBar");
    QVERIFY(bar);
    QCOMPARE(frame->height(), 80.0);
    QTRY_VERIFY(bar->isVisible() && bar->property("size").toReal() < 1.0); // the choices do not fit: it scrolls
    const auto sceneRect = [](QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
    QVERIFY(sceneRect(bar).width() > 0);
    QVERIFY(sceneRect(bar).left() >= sceneRect(frame).right());
    // And it stays inside the dialog's panel (the popup, padding included).
    QQuickItem *dialog = s.find("purchaseDialog");
    QVERIFY(dialog && dialog->parentItem());
    QQuickItem *panel = dialog->parentItem()->parentItem();
    QVERIFY(panel && sceneRect(panel).contains(sceneRect(bar)));
}

// A QQuickView needs a GUI application, which this macro creates.
QTEST_MAIN(TestProfileScreen)
#include "tst_profilescreen.moc"
