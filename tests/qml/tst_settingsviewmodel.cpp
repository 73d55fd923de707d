/*
 * Checks the settings view model against a real state object and preferences file, with link
 * opening and the clipboard replaced by recorders. A test sets the service configuration first,
 * builds the view model on it, calls the methods the screen would call, and then looks at the
 * recorded links and texts, the notice, the signals and the stored preferences. Preference writes
 * finish later than the setter that starts them, so their results are polled for or run to their
 * end. The static link helpers are tested from tables, without a fixture.
 */
#include "testsupport.h"
#include "ui/noticecenter.h"
#include "ui/settingsviewmodel.h"

#include <QDir>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>

namespace {

// Kept out of the test class: moc misreads "//" inside raw strings there.
const char *shareConfig = R"({"ref_text":"Join me: https://tovra.example/r/42"})";
const char *linksConfig = R"({"site":"https://site.example/a","channel":"https://t.me/chan"})";
// One entry for each case of the support dialog: a mail address, a messenger link that already has
// a query, and a null. "mail" stands before "chat" on purpose for the row order checked in
// supportDialog(), since a container sorted by key would swap them.
const char *supportConfig = R"({"support":{"mail":"mailto:help@tovra.example","chat":"https://t.me/tovra_support?start=1","none":null}})";

// The settings view model with its outside effects recorded.
struct SettingsFixture {
    // The configuration and ninja mode go into the state before the view model is built, so it
    // starts out with them. Both callbacks capture `this`, so a fixture must stay where it was
    // built and not be copied or moved.
    explicit SettingsFixture(const char *config = "{}", bool ninja = false, QString lang = QStringLiteral("en"))
        : env(Timings(), std::move(lang))
    {
        env.state->setConfig(configFromJson(config));
        env.state->setNinjaMode(ninja);
        settings = std::make_unique<SettingsViewModel>(env.state.get(), &notices);
        settings->setUrlOpener([this](const QUrl &url) {
            opened.append(url);
            return openSucceeds;
        });
        settings->setClipboardWriter([this](const QString &text) { clipboard.append(text); });
    }

    TestEnvironment env;
    // Declared before `settings`, as `env` is: members are destroyed in reverse order, so the view
    // model goes while the state and notices it points to still exist.
    NoticeCenter notices{std::chrono::milliseconds(3000)};
    std::unique_ptr<SettingsViewModel> settings;
    QList<QUrl> opened;
    QStringList clipboard;
    // What the recorded opener reports back. A link is added to `opened` even when this is false.
    bool openSucceeds = true;
};

// Makes the preferences file impossible to write: a folder takes its place.
void breakPreferencesFile(const TestEnvironment &env)
{
    // The file has to go first, because mkpath() cannot make a folder where a file stands. The
    // result is ignored, as the file may not exist yet.
    QFile::remove(env.prefsPath());
    QVERIFY(QDir().mkpath(env.prefsPath()));
}

} // namespace

class TestSettingsViewModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void linkVisibility_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<bool>("ninja");
        QTest::addColumn<QString>("visible"); // share, site, channel, support as S/W/C/P

        QTest::newRow("defaults") << QByteArray("{}") << false << "SWCP";
        QTest::newRow("ninja defaults: support only") << QByteArray("{}") << true << "P";
        // Ninja mode hides the share link even when the service asks for it, while site and
        // channel follow their flags: no S in "WCP".
        QTest::newRow("ninja, shown by the service")
                << QByteArray(R"({"show_site":true,"show_channel":true,"show_share":true})") << true << "WCP";
        QTest::newRow("all hidden") << QByteArray(R"({"show_share":false,"show_site":false,"show_channel":false,"show_support":false})")
                                    << false << "";
        QTest::newRow("null counts as absent") << QByteArray(R"({"show_share":null,"show_site":null,"show_channel":null,"show_support":null})")
                                               << true << "P";
        // A string or a number is not a JSON true, so both flags count as absent and the ninja
        // defaults hide the two links.
        QTest::newRow("only true is true") << QByteArray(R"({"show_site":"yes","show_channel":1})") << true << "P";
        QTest::newRow("channel only in ninja mode") << QByteArray(R"({"show_channel":true,"show_support":false})") << true << "C";
    }
    void linkVisibility()
    {
        QFETCH(QByteArray, config);
        QFETCH(bool, ninja);
        QFETCH(QString, visible);
        SettingsFixture f(config.constData(), ninja);
        // Letters are added in the fixed order S, W, C, P, so an expected string must keep that
        // order: "WCP" can match, "PCW" cannot.
        QString actual;
        if (f.settings->shareVisible())
            actual += QLatin1Char('S');
        if (f.settings->siteVisible())
            actual += QLatin1Char('W');
        if (f.settings->channelVisible())
            actual += QLatin1Char('C');
        if (f.settings->supportVisible())
            actual += QLatin1Char('P');
        QCOMPARE(actual, visible);
    }

    void switchesLoad_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<int>("storedSmartVpn"); // -1: none stored
        QTest::addColumn<bool>("smartVpn");
        QTest::addColumn<bool>("smartVpnVisible");
        QTest::newRow("service default on") << QByteArray(R"({"smart_vpn_default_enabled":true})") << -1 << true << true;
        QTest::newRow("service default off") << QByteArray(R"({"smart_vpn_default_enabled":false})") << -1 << false << true;
        QTest::newRow("user's choice wins") << QByteArray(R"({"smart_vpn_default_enabled":false})") << 1 << true << true;
        // The service's false beats the stored 1: the switch reads as off and is not shown.
        QTest::newRow("forced off: hidden") << QByteArray(R"({"smart_vpn_enabled":false})") << 1 << false << false;
        // The text "false" is not the boolean, so the switch stays visible; it is off only because
        // 0 is stored.
        QTest::newRow("only false hides") << QByteArray(R"({"smart_vpn_enabled":"false"})") << 0 << false << true;
    }
    void switchesLoad()
    {
        QFETCH(QByteArray, config);
        QFETCH(int, storedSmartVpn);
        QFETCH(bool, smartVpn);
        QFETCH(bool, smartVpnVisible);
        TestEnvironment env;
        env.state->setConfig(configFromJson(config.constData()));
        // runToEnd() waits for the write, and value_or(false) makes a missing result fail just as
        // a false one does. Only this switch is stored, so the hideOnStart() check below sees an
        // unset key.
        QVERIFY(runToEnd(env.prefs->setConnectOnStart(true)).value.value_or(false));
        if (storedSmartVpn >= 0)
            QVERIFY(runToEnd(env.prefs->setSmartVpn(storedSmartVpn == 1)).value.value_or(false));
        NoticeCenter notices{std::chrono::milliseconds(3000)};
        // Built by hand rather than through SettingsFixture, because the preferences must be
        // stored before the view model loads them.
        SettingsViewModel settings(env.state.get(), &notices);
        QCOMPARE(settings.connectOnStart(), true);
        QCOMPARE(settings.hideOnStart(), false);
        QCOMPARE(settings.smartVpn(), smartVpn);
        QCOMPARE(settings.smartVpnVisible(), smartVpnVisible);
    }

    // Each switch is stored under its key; only a stored Smart VPN choice
    // asks for a reconnect, once per change.
    void switchWrites()
    {
        SettingsFixture f;
        QSignalSpy reconnect(f.env.state.get(), &AppState::vpnReconnectRequestChanged);
        QSignalSpy moved(f.settings.get(), &SettingsViewModel::switchesChanged);

        f.settings->setHideOnStart(true);
        QCOMPARE(moved.count(), 1);
        QVERIFY(f.settings->hideOnStart());
        f.settings->setConnectOnStart(true);
        QTRY_VERIFY(f.env.prefs->connectOnStart());
        QVERIFY(f.env.prefs->hideOnStart());
        // Gives a wrongly sent reconnect request time to arrive; a count of 0 taken at once would
        // prove little.
        QTest::qWait(10);
        QCOMPARE(reconnect.count(), 0);

        f.settings->setSmartVpn(true);
        QVERIFY(f.settings->smartVpn());
        QCOMPARE(reconnect.count(), 0); // only after the write
        QTRY_COMPARE(reconnect.count(), 1);
        QCOMPARE(f.env.prefs->smartVpn(), std::optional<bool>(true));
        QCOMPARE(f.env.state->vpnReconnectRequest(), 1);
        f.settings->setSmartVpn(false);
        // The request is a running number, not a flag: the first stored choice made it 1, this one
        // makes it 2, so each change can be noticed.
        QTRY_COMPARE(f.env.state->vpnReconnectRequest(), 2);

        // The values reached the file: a new store reads them back.
        Preferences reread(f.env.prefsPath());
        QCOMPARE(reread.smartVpn(), std::optional<bool>(false));
        QVERIFY(reread.connectOnStart());
        QVERIFY(reread.hideOnStart());
    }

    // A write that does not reach the disk leaves the switch moved and sends
    // no reconnect request.
    void failedWriteSendsNoReconnect()
    {
        SettingsFixture f;
        // Broken only after the fixture is built, so the view model has loaded normally and just
        // the writes fail.
        breakPreferencesFile(f.env);
        QSignalSpy reconnect(f.env.state.get(), &AppState::vpnReconnectRequestChanged);
        f.settings->setSmartVpn(true);
        QVERIFY(f.settings->smartVpn());
        // The write started by the setter is not waited for here, so the same one is run again to
        // its end. The pause after it leaves time for a late reconnect signal.
        runToEnd(f.settings->updateSetting(QStringLiteral("smartVpn"), true));
        QTest::qWait(20);
        QCOMPARE(reconnect.count(), 0);
        QCOMPARE(f.env.state->vpnReconnectRequest(), 0);
        QVERIFY(f.settings->smartVpn());
    }

    // "Start at login" shows what the system holds: the autostart entry in
    // the user's configuration folder, nothing in the preferences.
    void startAtLogin()
    {
        QTemporaryDir home;
        const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
        // Must be set before any fixture is built, since the view model looks for the autostart
        // entry under this folder.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
        // The guard also runs when a failed check returns early, so later tests do not see the
        // temporary folder. A variable that was unset comes back empty, which the XDG rules treat
        // the same way.
        const auto restore = qScopeGuard([&saved] { qputenv("XDG_CONFIG_HOME", saved); });
        const QString entry = home.filePath(QStringLiteral("autostart/app.tovra.Tovra.desktop"));

        SettingsFixture f;
        QVERIFY(!f.settings->startAtLogin());
        f.settings->setStartAtLogin(true);
        QVERIFY(f.settings->startAtLogin());
        QVERIFY(QFile::exists(entry));
        QVERIFY(!f.notices.isVisible());
        {
            // A second view model with its own preferences still sees the switch on, so the value
            // can only come from the autostart entry.
            SettingsFixture again;
            QVERIFY(again.settings->startAtLogin());
            QFile prefs(again.env.prefsPath());
            // "tart" matches both "Start" and "start". A preferences file that was never written
            // cannot be opened, and that passes too.
            QVERIFY(!prefs.open(QIODevice::ReadOnly) || !prefs.readAll().contains("tart"));
        }
        // Removed outside the client: the screen reads it again when it opens.
        QVERIFY(QFile::remove(entry));
        f.settings->loadSettings();
        QVERIFY(!f.settings->startAtLogin());

        // A change the system does not take moves the switch back.
        QFile blocker(home.filePath(QStringLiteral("autostart")));
        // A plain file now takes the name of the autostart folder, so no entry can be created
        // inside it.
        QVERIFY(QDir(blocker.fileName()).removeRecursively());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QSignalSpy moved(f.settings.get(), &SettingsViewModel::switchesChanged);
        f.settings->setStartAtLogin(true);
        // Two signals: one when the switch moves on, one when it moves back after the failure.
        QCOMPARE(moved.count(), 2);
        QVERIFY(!f.settings->startAtLogin());
        QCOMPARE(f.notices.text(), QStringLiteral("Error"));
    }

    void appIdAndShare()
    {
        SettingsFixture f(shareConfig);
        QCOMPARE(f.settings->appId(), QStringLiteral("win_TEST-1.0.0"));
        f.settings->copyAppId();
        QCOMPARE(f.clipboard, QStringList{QStringLiteral("win_TEST-1.0.0")});
        QCOMPARE(f.notices.text(), QStringLiteral("ID copied to clipboard"));
        f.settings->share();
        QCOMPARE(f.clipboard.last(), QStringLiteral("Join me: https://tovra.example/r/42"));
        QCOMPARE(f.notices.text(), QStringLiteral("The link is copied to clipboard"));

        SettingsFixture bare;
        bare.settings->share();
        // Without "ref_text" the shared text is the word "null", not an empty string.
        QCOMPARE(bare.clipboard, QStringList{QStringLiteral("null")});
    }

    void siteAndChannel()
    {
        SettingsFixture f(linksConfig);
        f.settings->openSite();
        f.settings->openChannel();
        // The extra parentheses keep the commas inside the braces from being read as separate
        // macro arguments.
        QCOMPARE(f.opened, (QList<QUrl>{QUrl(QStringLiteral("https://site.example/a")), QUrl(QStringLiteral("https://t.me/chan"))}));

        SettingsFixture fallback;
        fallback.settings->openSite();
        fallback.settings->openChannel();
        // With no links configured, built-in addresses are opened. Just their number and validity
        // are checked, so the addresses can change without touching this test.
        QCOMPARE(fallback.opened.size(), 2);
        QVERIFY(fallback.opened.at(0).isValid());
        QVERIFY(fallback.opened.at(1).isValid());
        QVERIFY(!fallback.notices.isVisible());

        fallback.openSucceeds = false;
        fallback.settings->openSite();
        QVERIFY(fallback.notices.isVisible());
        QCOMPARE(fallback.notices.text(), QStringLiteral("Error"));
    }

    void normalizeLink_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("display");
        QTest::newRow("mail link") << "mailto:help@tovra.example" << "help@tovra.example";
        QTest::newRow("mail link, blanks") << "  mailto:help@tovra.example \n" << "help@tovra.example";
        // Only web links lose their query; a mail link loses just its "mailto:" and the blanks
        // around it.
        QTest::newRow("mail with a query keeps it") << "mailto:help@tovra.example?subject=Hi" << "help@tovra.example?subject=Hi";
        QTest::newRow("short link with query") << "https://t.me/tovra_support?start=abc" << "t.me/tovra_support";
        QTest::newRow("only the first question mark") << "https://a.example/x?b?c" << "a.example/x";
        QTest::newRow("plain http stays") << "http://a.example/x" << "http://a.example/x";
        QTest::newRow("every https:// goes") << "https://a.example/https://b" << "a.example/b";
        QTest::newRow("empty") << "" << "";
    }
    void normalizeLink()
    {
        QFETCH(QString, link);
        QFETCH(QString, display);
        QCOMPARE(SettingsViewModel::normalizeLink(link), display);
    }

    void addParams_data()
    {
        QTest::addColumn<bool>("russian");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("expected");
        const QString id = QStringLiteral("win_AB12-1.0.0");
        // The greeting goes on as "?text=" with the ID on its own line. The English text carries
        // its blanks and line break as %20 and %0A, while the Russian one below has them as plain
        // characters.
        QTest::newRow("English") << false << "https://t.me/tovra_support"
                                 << "https://t.me/tovra_support?text=Hello,%20my%20Tovra%20ID:%0Awin_AB12-1.0.0";
        QTest::newRow("Russian") << true << "https://t.me/tovra_support"
                                 << QStringLiteral("https://t.me/tovra_support?text=Здравствуйте, мой Tovra ID:\nwin_AB12-1.0.0");
        QTest::newRow("mail unchanged") << false << "mailto:help@tovra.example" << "mailto:help@tovra.example";
        QTest::newRow("other host unchanged, Russian") << true << "https://tovra.example/help" << "https://tovra.example/help";
    }
    void addParams()
    {
        QFETCH(bool, russian);
        QFETCH(QString, link);
        QFETCH(QString, expected);
        // Declared outside the `if` so that it still exists when addParams() looks up the
        // greeting.
        QTranslator translator;
        if (russian) {
            QVERIFY(translator.load(QStringLiteral(":/i18n/tovra_ru.qm")));
            QCoreApplication::installTranslator(&translator);
        }
        const QString actual = SettingsViewModel::addParams(link, QStringLiteral("win_AB12-1.0.0"), QStringLiteral("t.me"));
        // Taken out before the comparison, which returns from the test when it fails.
        if (russian)
            QCoreApplication::removeTranslator(&translator);
        QCOMPARE(actual, expected);
    }

    // The support object of the configuration, or its stand-in under
    // "support ", becomes the dialog's rows; a tap opens the link with the
    // greeting for messenger links.
    void supportDialog()
    {
        SettingsFixture f(supportConfig);
        QSignalSpy requested(f.settings.get(), &SettingsViewModel::supportDialogRequested);
        f.settings->handleSupportLinks();
        QCOMPARE(requested.count(), 1);
        const QVariantList rows = f.settings->supportRows();
        // The null entry gets a row as well.
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.at(0).toMap().value(QStringLiteral("name")).toString(), QStringLiteral("mail"));
        QCOMPARE(rows.at(0).toMap().value(QStringLiteral("display")).toString(), QStringLiteral("help@tovra.example"));
        QCOMPARE(rows.at(1).toMap().value(QStringLiteral("name")).toString(), QStringLiteral("chat"));
        QCOMPARE(rows.at(1).toMap().value(QStringLiteral("display")).toString(), QStringLiteral("t.me/tovra_support"));

        f.settings->openSupportRow(1);
        QCOMPARE(f.opened.size(), 1);
        // The row's display text drops the query, but the link that opens keeps "?start=1" and has
        // the greeting added after it. FullyEncoded keeps %20 and %0A in the compared text as they
        // are in the link.
        QCOMPARE(f.opened.at(0).toString(QUrl::FullyEncoded),
                 QStringLiteral("https://t.me/tovra_support?start=1?text=Hello,%20my%20Tovra%20ID:%0Awin_TEST-1.0.0"));
        f.settings->openSupportRow(0);
        QCOMPARE(f.opened.at(1), QUrl(QStringLiteral("mailto:help@tovra.example")));
        QVERIFY(!f.notices.isVisible());
        // A null value is an empty link, which cannot be opened.
        f.settings->openSupportRow(2);
        // Still 2: the opener is not even called for an empty link, unlike in siteAndChannel(),
        // where it is called and reports failure.
        QCOMPARE(f.opened.size(), 2);
        QCOMPARE(f.notices.text(), QStringLiteral("Error"));
    }

    void supportEntry_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("firstRow"); // empty: the notice "Error"
        // Which entry is read is ServiceConfig::support()'s rule (tested there).
        QTest::newRow("the stand-in key") << QByteArray(R"({"support ":{"b":"y"}})") << "b";
        QTest::newRow("empty object") << QByteArray(R"({"support":{},"support ":{"b":"y"}})") << "";
        QTest::newRow("none") << QByteArray("{}") << "";
    }
    void supportEntry()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, firstRow);
        SettingsFixture f(config.constData());
        QSignalSpy requested(f.settings.get(), &SettingsViewModel::supportDialogRequested);
        f.settings->handleSupportLinks();
        // Exactly one of the two happens: the dialog is requested, or the notice shows.
        QCOMPARE(requested.count(), firstRow.isEmpty() ? 0 : 1);
        QCOMPARE(f.notices.isVisible(), firstRow.isEmpty());
        if (firstRow.isEmpty())
            QCOMPARE(f.notices.text(), QStringLiteral("Error"));
        else
            QCOMPARE(f.settings->supportRows().at(0).toMap().value(QStringLiteral("name")).toString(), firstRow);
    }
};

// The class has Q_OBJECT inside a .cpp file, so the moc output has to be included after it.
QTEST_MAIN(TestSettingsViewModel)
#include "tst_settingsviewmodel.moc"
