/*
 * Puts the test in the place of a tray host and checks what a user would see and click, from
 * outside the program. One display, one bus and one watcher are set up first and serve all cases,
 * while each case starts its own program and waits for its registration to land in the watcher's
 * list. The service and path recorded there address every later D-Bus call, which blocks for at
 * most 10 seconds. What the program does in its own time, such as changing its tooltip or menu, is
 * polled with a time limit instead of being read once.
 */
#include "realdesktop.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include <optional>

// The real program on Xvfb with a desktop that draws tray menus itself: the
// test is the StatusNotifierWatcher of a private D-Bus session (as KDE's
// panel or GNOME's AppIndicator extension are), and reads and clicks the
// program's item and its exported menu (com.canonical.dbusmenu) as such a
// host does. Also the desktop with no tray at all: closing the window quits.

namespace {

// Claimed as a bus name below. The watcher's interface has the same text in Q_CLASSINFO, which
// needs a literal, so the two must be changed together.
const QString watcherName = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");

} // namespace

// The watcher's side of the StatusNotifierItem protocol: it records the items
// that register and says a host is there.
class StatusNotifierWatcher : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    // Both halves are needed to address an item: the connection that owns it and the object on
    // that connection.
    struct Item {
        QString service;
        QString path;
    };
    // In order of registration. Nothing is taken out when a program ends, so the list is emptied
    // before each case.
    QList<Item> items;

    // Joins without a separator because an object path begins with a slash: ":1.7" and
    // "/StatusNotifierItem" give ":1.7/StatusNotifierItem".
    QStringList registeredItems() const
    {
        QStringList out;
        for (const Item &item : items)
            out.append(item.service + item.path);
        return out;
    }
    // Constant, since the test itself plays the host: a program that asks before showing its icon
    // finds one from the start.
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public Q_SLOTS:
    // A bus name (the item lives at /StatusNotifierItem) or an object path on
    // the caller's connection.
    void RegisterStatusNotifierItem(const QString &serviceOrPath)
    {
        Item item{serviceOrPath, QStringLiteral("/StatusNotifierItem")};
        // A path alone does not say whose it is, so the caller's unique name is taken from the
        // message: "/Item" sent by ":1.7" becomes {":1.7", "/Item"}. message() is valid only while
        // a call from the bus is being handled, so this slot can't be called directly with a path.
        if (serviceOrPath.startsWith(QLatin1Char('/')))
            item = {message().service(), serviceOrPath};
        // Recorded before the signal goes out, so that a listener which then reads the property
        // finds the new item in it.
        items.append(item);
        Q_EMIT StatusNotifierItemRegistered(item.service + item.path);
    }
    // Accepts the call without keeping anything, as a host is reported in any case.
    void RegisterStatusNotifierHost(const QString &) {}

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString &item);
    void StatusNotifierItemUnregistered(const QString &item);
    void StatusNotifierHostRegistered();
};

class TestStatusNotifier : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void itemAndNativeMenu_data();
    void itemAndNativeMenu();
    void leftClickOpensTheMenu();
    void closeWithoutTrayQuits();

private:
    // The id is what a click has to name; the text is what the cases compare and search for.
    struct MenuEntry {
        int id = 0;
        QString text; // the label, "-" for a separator
    };
    // A default QSize is -1 wide, so any real picture counts as larger than this starting value.
    // The colours run from 0 to 255.
    struct Picture {
        QSize size;
        // The disc's colour between its rim and the power sign.
        int red = 0;
        int green = 0;
        QString describe() const { return QStringLiteral("%1x%2 red %3 green %4").arg(size.width()).arg(size.height()).arg(red).arg(green); }
    };

    // Looks the connection up by the name it gets in initTestCase(); before that, and after
    // cleanupTestCase(), the result is not connected.
    QDBusConnection bus() const { return QDBusConnection(QStringLiteral("watcher")); }
    // The program, on the display and the private session bus.
    std::unique_ptr<TovraRun> start(const QStringList &arguments);
    // The item the program registered, once it has.
    std::optional<StatusNotifierWatcher::Item> waitForItem(TovraRun &tovra);
    // An invalid QVariant when the call fails or times out, which the readers below turn into an
    // empty result so that polling can go on.
    QVariant itemProperty(const StatusNotifierWatcher::Item &item, const QString &name) const;
    QString toolTipTitle(const StatusNotifierWatcher::Item &item) const;
    // The largest picture of the icon.
    Picture iconPicture(const StatusNotifierWatcher::Item &item) const;
    QString menuPath(const StatusNotifierWatcher::Item &item) const;
    // The menu's top level, as a host reads it before drawing it.
    QList<MenuEntry> menu(const StatusNotifierWatcher::Item &item) const;
    static QStringList texts(const QList<MenuEntry> &entries);
    // Clicks the entry that reads `text`; false when there is none.
    bool clickEntry(const StatusNotifierWatcher::Item &item, const QString &text) const;

    VirtualDisplay m_display;
    // Holds the bus configuration and the bus socket. Declared before the daemon, so it is
    // destroyed after it.
    QTemporaryDir m_scratch;
    QProcess m_busDaemon;
    QString m_busAddress;
    StatusNotifierWatcher m_watcher;
};

// The order matters: the daemon needs its configuration, the connection needs the daemon's
// address, and the watcher must be in place before a case starts the program. Missing tools skip
// the test, while a missing TOVRA_BINARY fails it.
void TestStatusNotifier::initTestCase()
{
    for (const char *tool : {"Xvfb", "xdotool", "dbus-daemon"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed (Debian packages xvfb, xdotool, dbus-daemon)").arg(QString::fromLatin1(tool))));
    }
    QVERIFY2(!qEnvironmentVariableIsEmpty("TOVRA_BINARY"), "TOVRA_BINARY is not set");
    // No XEmbed tray host: the only tray is the one on the bus.
    const QString failure = m_display.start(false);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    // A session bus of the test's own: it listens in the test's folder and
    // starts no services.
    QFile config(m_scratch.filePath(QStringLiteral("session.conf")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    // With unix:dir the daemon picks the socket's name itself. The open policy lets the test own
    // the watcher's name and lets the program own names and be called.
    config.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)").arg(m_scratch.path()).toUtf8());
    // Closing writes out the buffered text before the daemon reads the file.
    config.close();
    // Without forking the daemon stays this QProcess's child, so its state can be watched and it
    // can be stopped at the end. The 1 is the file descriptor, standard output, on which it prints
    // the address.
    m_busDaemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                                                      QStringLiteral("--config-file=") + config.fileName()});
    QVERIFY2(m_busDaemon.waitForStarted(30000), "dbus-daemon did not start");
    QByteArray address;
    // The address can arrive in pieces, so they are gathered until the newline. A daemon that ends
    // early also ends the wait, which is why the newline is checked once more afterwards.
    const bool reported = waitFor(
        [&] {
            address += m_busDaemon.readAllStandardOutput();
            return address.contains('\n') || m_busDaemon.state() != QProcess::Running;
        },
        30000);
    QVERIFY2(reported && address.contains('\n'), m_busDaemon.readAllStandardError().constData());
    m_busAddress = QString::fromUtf8(address.trimmed());

    // A named connection to the private address; QDBusConnection::sessionBus() would go to the bus
    // of the desktop the test is run from.
    QDBusConnection connection = QDBusConnection::connectToBus(m_busAddress, QStringLiteral("watcher"));
    QVERIFY2(connection.isConnected(), qPrintable(connection.lastError().message()));
    // The object is exported before the name is claimed, so whoever sees the name appear can call
    // it at once.
    QVERIFY(connection.registerObject(QStringLiteral("/StatusNotifierWatcher"), &m_watcher,
                                      QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals | QDBusConnection::ExportAllProperties));
    QVERIFY(connection.registerService(watcherName));
}

void TestStatusNotifier::init()
{
    // An item left from the case before would make waitForItem() return immediately with the
    // address of a program that has ended.
    m_watcher.items.clear();
}

void TestStatusNotifier::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus(QStringLiteral("watcher"));
    stopProcess(m_busDaemon);
}

std::unique_ptr<TovraRun> TestStatusNotifier::start(const QStringList &arguments)
{
    // The private bus address replaces whatever the display's environment holds. --verbose is
    // always passed because the cases wait for lines in the log.
    QProcessEnvironment env = m_display.environment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
    return std::make_unique<TovraRun>(env, QStringList{QStringLiteral("--demo"), QStringLiteral("--verbose")} + arguments);
}

std::optional<StatusNotifierWatcher::Item> TestStatusNotifier::waitForItem(TovraRun &tovra)
{
    // The wait also ends when the program does, so success alone does not mean there is an item;
    // the list is looked at again.
    if (!waitFor([&] { return !m_watcher.items.isEmpty() || !tovra.running(); }, 60000) || m_watcher.items.isEmpty())
        return std::nullopt;
    // The newest one, should the program have registered more than once.
    return m_watcher.items.constLast();
}

QVariant TestStatusNotifier::itemProperty(const StatusNotifierWatcher::Item &item, const QString &name) const
{
    QDBusMessage get = QDBusMessage::createMethodCall(item.service, item.path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << itemInterface << name;
    const QDBusMessage reply = bus().call(get, QDBus::Block, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    // Properties.Get wraps its answer in a variant. Simple types come out ready to use, while
    // structures and arrays stay a QDBusArgument that the caller has to take apart.
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

QString TestStatusNotifier::toolTipTitle(const StatusNotifierWatcher::Item &item) const
{
    // (icon name, pictures a(iiay), title, text)
    const QVariant value = itemProperty(item, QStringLiteral("ToolTip"));
    if (!value.canConvert<QDBusArgument>())
        return {};
    // Const on purpose: the const overloads of beginStructure() and beginArray() read, the others
    // write.
    const QDBusArgument tip = value.value<QDBusArgument>();
    QString iconName, title, text;
    tip.beginStructure();
    tip >> iconName;
    // The pictures are not used but must be read through, as a QDBusArgument only moves forwards
    // and the title comes after them.
    tip.beginArray();
    while (!tip.atEnd()) {
        int width = 0, height = 0;
        QByteArray pixels;
        tip.beginStructure();
        tip >> width >> height >> pixels;
        tip.endStructure();
    }
    tip.endArray();
    tip >> title >> text;
    tip.endStructure();
    return title;
}

TestStatusNotifier::Picture TestStatusNotifier::iconPicture(const StatusNotifierWatcher::Item &item) const
{
    // a(iiay): width, height, ARGB32 in network byte order.
    const QVariant value = itemProperty(item, QStringLiteral("IconPixmap"));
    Picture largest;
    if (!value.canConvert<QDBusArgument>())
        return largest;
    const QDBusArgument pictures = value.value<QDBusArgument>();
    pictures.beginArray();
    while (!pictures.atEnd()) {
        int width = 0, height = 0;
        QByteArray pixels;
        pictures.beginStructure();
        pictures >> width >> height >> pixels;
        pictures.endStructure();
        // Keeps the widest picture and passes over one whose bytes don't fit its size: 22x22 needs
        // 22 * 22 * 4 = 1936. This also keeps the index below within the data.
        if (width <= largest.size.width() || pixels.size() != qsizetype(width) * height * 4)
            continue;
        // A point in the middle row, 14% in from the left. For 22x22 that is row 11, column 3:
        // pixel 11 * 22 + 3 = 245, byte 980. Alpha comes first, so red is byte 981 and green 982.
        const qsizetype at = (qsizetype(height / 2) * width + width * 14 / 100) * 4;
        // Through quint8 because char may be signed: a red of 200 would otherwise be read as -56.
        largest = {QSize(width, height), quint8(pixels[at + 1]), quint8(pixels[at + 2])};
    }
    pictures.endArray();
    return largest;
}

QString TestStatusNotifier::menuPath(const StatusNotifierWatcher::Item &item) const
{
    return itemProperty(item, QStringLiteral("Menu")).value<QDBusObjectPath>().path();
}

QList<TestStatusNotifier::MenuEntry> TestStatusNotifier::menu(const StatusNotifierWatcher::Item &item) const
{
    const QString path = menuPath(item);
    QDBusMessage aboutToShow = QDBusMessage::createMethodCall(item.service, path, menuInterface, QStringLiteral("AboutToShow"));
    // 0 is the root of the menu. The call gives the program its chance to bring the menu up to
    // date; the layout is fetched whatever it answers.
    aboutToShow << 0;
    bus().call(aboutToShow, QDBus::Block, 10000);

    // GetLayout(parent, depth, properties) → (revision, (id, properties, children av))
    QDBusMessage getLayout = QDBusMessage::createMethodCall(item.service, path, menuInterface, QStringLiteral("GetLayout"));
    // From the root, one level deep, and an empty list of names asks for all properties.
    getLayout << 0 << 1 << QStringList();
    const QDBusMessage reply = bus().call(getLayout, QDBus::Block, 10000);
    QList<MenuEntry> entries;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2)
        return entries;
    const QDBusArgument root = reply.arguments().at(1).value<QDBusArgument>();
    int rootId = 0;
    QVariantMap rootProperties;
    root.beginStructure();
    root >> rootId >> rootProperties;
    root.beginArray();
    while (!root.atEnd()) {
        QDBusVariant child;
        root >> child;
        // Each child is a variant around a structure of its own, with the same shape as the root.
        const QDBusArgument node = child.variant().value<QDBusArgument>();
        MenuEntry entry;
        QVariantMap properties;
        node.beginStructure();
        node >> entry.id >> properties;
        node.beginArray();
        // Children of an entry are read only to get past them, so that the array and the structure
        // can be closed.
        while (!node.atEnd()) {
            QDBusVariant grandChild;
            node >> grandChild;
        }
        node.endArray();
        node.endStructure();
        // The protocol leaves out properties that have their default value, so a missing "visible"
        // means shown. A hidden entry keeps its empty text and is dropped below.
        if (properties.value(QStringLiteral("visible"), true).toBool())
            entry.text = properties.value(QStringLiteral("type")).toString() == QLatin1String("separator") ? QStringLiteral("-")
                                                                                                           : properties.value(QStringLiteral("label")).toString();
        if (!entry.text.isEmpty())
            entries.append(entry);
    }
    root.endArray();
    root.endStructure();
    return entries;
}

QStringList TestStatusNotifier::texts(const QList<MenuEntry> &entries)
{
    QStringList out;
    for (const MenuEntry &entry : entries)
        out.append(entry.text);
    return out;
}

bool TestStatusNotifier::clickEntry(const StatusNotifierWatcher::Item &item, const QString &text) const
{
    // Reads the menu afresh, so the id belongs to the menu as it is now. With equal texts, as with
    // separators, the first one is taken.
    for (const MenuEntry &entry : menu(item)) {
        if (entry.text != text)
            continue;
        QDBusMessage event = QDBusMessage::createMethodCall(item.service, menuPath(item), menuInterface, QStringLiteral("Event"));
        // The signature must be (isvu): the data goes in as a variant, and the time stamp is 0u
        // because a plain 0 would be sent as a signed integer.
        event << entry.id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
        // True means that the program answered, not that the action is done; callers wait for its
        // effect themselves.
        return bus().call(event, QDBus::Block, 10000).type() == QDBusMessage::ReplyMessage;
    }
    return false;
}

// The case clicks by position, 2 for connecting and 4 for quitting, so the menus must keep this
// order in each row.
void TestStatusNotifier::itemAndNativeMenu_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QStringList>("disconnectedMenu");
    QTest::addColumn<QStringList>("connectedMenu");
    QTest::addColumn<QString>("disconnectedTip");
    QTest::addColumn<QString>("connectedTip");

    // Started hidden: the first item offers to show the window.
    QTest::newRow("en") << "en" << QStringList{"Show", "-", "Connect", "-", "Quit"} << QStringList{"Show", "-", "Disconnect", "-", "Quit"}
                        << "Tovra - Disconnected" << "Tovra - Connected";
    QTest::newRow("ru") << "ru" << QStringList{"Показать", "-", "Включить", "-", "Выход"} << QStringList{"Показать", "-", "Выключить", "-", "Выход"}
                        << "Tovra - Отключено" << "Tovra - Подключено";
}

void TestStatusNotifier::itemAndNativeMenu()
{
    QFETCH(QString, lang);
    QFETCH(QStringList, disconnectedMenu);
    QFETCH(QStringList, connectedMenu);
    QFETCH(QString, disconnectedTip);
    QFETCH(QString, connectedTip);

    auto tovra = start({QStringLiteral("--hidden"), QStringLiteral("--lang"), lang});
    QVERIFY2(tovra->started(), "the program did not start");
    const auto item = waitForItem(*tovra);
    QVERIFY2(item, tovra->report().constData());

    // The menu is exported for the host to draw.
    QVERIFY2(!menuPath(*item).isEmpty() && menuPath(*item) != QLatin1String("/NO_DBUSMENU"), qPrintable(menuPath(*item)));
    // Polled, since the item can register before the stage has settled. The icon is read once
    // after this, when the tooltip already shows the stage.
    QVERIFY2(waitFor([&] { return toolTipTitle(*item) == disconnectedTip; }, 60000), qPrintable(toolTipTitle(*item)));
    const Picture red = iconPicture(*item);
    // The margin of 60 asks for a clear red: 200 against 40 passes, 120 against 70 does not.
    QVERIFY2(red.size.width() >= 16 && red.size.width() == red.size.height() && red.red > red.green + 60, qPrintable(red.describe()));
    QVERIFY2(waitFor([&] { return texts(menu(*item)) == disconnectedMenu; }, 60000), qPrintable(texts(menu(*item)).join(QLatin1Char('|'))));

    // Connect from the native menu: icon, tooltip and the menu follow.
    QVERIFY(clickEntry(*item, disconnectedMenu.at(2)));
    QVERIFY2(tovra->waitForLog("VPN stage changed from stream: connected", 120000), tovra->report().constData());
    QVERIFY2(waitFor([&] { return toolTipTitle(*item) == connectedTip; }, 60000), qPrintable(toolTipTitle(*item)));
    const Picture green = iconPicture(*item);
    QVERIFY2(green.green > green.red + 60, qPrintable(green.describe()));
    QVERIFY2(waitFor([&] { return texts(menu(*item)) == connectedMenu; }, 60000), qPrintable(texts(menu(*item)).join(QLatin1Char('|'))));

    // Quit from the native menu: the tunnel goes down, the program ends with 0.
    QVERIFY(clickEntry(*item, connectedMenu.at(4)));
    QVERIFY2(tovra->waitForEnd(120000), tovra->report().constData());
    QVERIFY2(tovra->endedCleanly(), tovra->report().constData());
    const QByteArray &log = tovra->log();
    // The search for the disconnect starts at the last connect, so one logged earlier doesn't
    // count. With "connected" at 500 and "disconnected" at 100 and 900, it finds 900; if none
    // follows, -1 fails the check.
    const int connected = log.lastIndexOf("VPN stage changed from stream: connected");
    QVERIFY2(log.indexOf("VPN stage changed from stream: disconnected", connected) > connected, log.constData());
}

void TestStatusNotifier::leftClickOpensTheMenu()
{
    auto tovra = start({QStringLiteral("--hidden")});
    const auto item = waitForItem(*tovra);
    QVERIFY2(item, tovra->report().constData());
    // Nothing is on the screen yet, so the one window that shows up after the click is the result
    // of it.
    QVERIFY(m_display.visibleWindows().isEmpty());

    // The host passes a primary click on as Activate: the program opens the
    // same menu itself.
    QDBusMessage activate = QDBusMessage::createMethodCall(item->service, item->path, itemInterface, QStringLiteral("Activate"));
    activate << 0 << 0;
    QCOMPARE(bus().call(activate, QDBus::Block, 10000).type(), QDBusMessage::ReplyMessage);
    QVERIFY2(waitFor([&] {
                 // The height tells a menu from a full window: exactly one visible window, from 50
                 // to 199 pixels high.
                 const auto windows = m_display.visibleWindows();
                 return windows.size() == 1 && windows.first().geometry.height() >= 50 && windows.first().geometry.height() < 200;
             }, 60000),
             tovra->report().constData());

    // The text has to match exactly, so this case relies on the program running in English.
    QVERIFY(clickEntry(*item, QStringLiteral("Quit")));
    QVERIFY2(tovra->waitForEnd(120000), tovra->report().constData());
    QVERIFY2(tovra->endedCleanly(), tovra->report().constData());
}

void TestStatusNotifier::closeWithoutTrayQuits()
{
    // No session bus and no XEmbed host: no tray at all.
    QProcessEnvironment env = m_display.environment();
    // Points to a socket that doesn't exist instead of removing the variable, as a D-Bus client
    // without an address may look for a session bus elsewhere.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + m_scratch.filePath(QStringLiteral("no-bus")));
    TovraRun tovra(env, {QStringLiteral("--demo"), QStringLiteral("--verbose")});
    QVERIFY2(tovra.waitForLog("running without a tray icon", 120000), tovra.report().constData());

    // Nothing could bring a hidden window back: closing it quits. The close
    // goes to the window shown now (Qt may have made it anew since it first
    // showed), again if it did not arrive.
    const auto closeShownWindow = [&] {
        // False while no window is shown, which makes the wait try again. The id is looked up on
        // each try and not kept.
        const auto windows = m_display.visibleWindows();
        return !windows.isEmpty() && m_display.requestClose(windows.first().id);
    };
    QVERIFY2(waitFor(closeShownWindow, 60000), tovra.report().constData());
    QVERIFY2(tovra.waitForEnd(120000, closeShownWindow), tovra.report().constData());
    QVERIFY2(tovra.endedCleanly(), tovra.report().constData());
    // A clean end alone could have another cause; this line shows that the close led to it.
    QVERIFY2(tovra.log().contains("Window closed with no tray icon to bring it back: quitting"), tovra.report().constData());
}

// Without a GUI application the test needs no display of its own, but it still has the event loop
// that hands D-Bus calls to the watcher.
QTEST_GUILESS_MAIN(TestStatusNotifier)
#include "tst_statusnotifier.moc"
