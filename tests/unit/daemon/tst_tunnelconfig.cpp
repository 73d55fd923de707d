/*
 * Checks the parser that turns the client's WireGuard text into a `TunnelConfig`, and the values
 * and text derived from that config. `textWith()` builds one valid text, and the table rows change
 * a spot in it, so that a refusal can be tied to that spot. `parse()` gives either a config or an
 * error text, so the tests check `config` before they read from it. Each table-driven test gets
 * its rows from the `_data` function of the same name, which Qt Test runs first.
 */
#include "tunnelconfig.h"

#include <QTest>

namespace {

// Both keys are 44 characters with one "=" at the end, the shape base64 gives to 32 bytes. The
// rows on key length below build on that.
const QString kPrivate = QStringLiteral("yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=");
const QString kPublic = QStringLiteral("xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=");

// The text the client builds, with `interfaceExtra` after the MTU line and
// `peerExtra` after the peer's last line.
QString textWith(const QString &interfaceExtra = {}, const QString &peerExtra = {},
                 const QString &allowed = QStringLiteral("0.0.0.0/0,::/0"))
{
    return QStringLiteral("[Interface]\nAddress=10.66.0.2/32\nPrivateKey=%1\nDNS=10.66.0.1\nMTU=1280\n%2"
                          "[Peer]\nPublicKey=%3\nAllowedIPs=%4\nEndpoint=192.0.2.10:51820\nPersistentKeepalive=25\n%5")
        .arg(kPrivate, interfaceExtra, kPublic, allowed, peerExtra);
}

} // namespace

class TestTunnelConfig : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void acceptsTheClientsText();
    void refuses_data();
    void refuses();
    void normalisesAllowedBlocks();
    void amneziaWgNeed_data();
    void amneziaWgNeed();
    void setconfTextCarriesOnlyWireGuardLines();
};

void TestTunnelConfig::acceptsTheClientsText()
{
    // The client's own shape: no spaces around "=", no final line feed, and
    // AmneziaWG lines that match plain WireGuard.
    QString text = textWith(QStringLiteral("Jc=0\nJmin=\nS1=0\nH1=1\nH2=2\nH3=3\nH4=4\n"));
    text.chop(1);
    const auto result = TunnelConfigParser::parse(text);
    // `config` is empty after a refusal, so the error text is printed to show why a good text
    // failed.
    QVERIFY2(result.config, qPrintable(result.error));
    const TunnelConfig &config = *result.config;
    // The config holds raw key bytes; encoding them again must give back the exact text that went
    // in.
    QCOMPARE(config.privateKey.toBase64(), kPrivate.toLatin1());
    QCOMPARE(config.publicKey.toBase64(), kPublic.toLatin1());
    QCOMPARE(config.addresses.size(), 1);
    QCOMPARE(config.addresses.first().toString(), QStringLiteral("10.66.0.2/32"));
    QCOMPARE(config.dns, QList<QHostAddress>{QHostAddress(QStringLiteral("10.66.0.1"))});
    QCOMPARE(config.mtu, 1280);
    QCOMPARE(config.allowedIps.size(), 2);
    QVERIFY(config.allowedIps.at(0).isWholeFamily());
    QCOMPARE(config.endpoint(), QStringLiteral("192.0.2.10:51820"));
    // This value stands on the last line, which lost its line feed above, so it shows that an
    // unfinished last line is still read.
    QCOMPARE(config.persistentKeepalive, 25);
    QVERIFY(!config.amneziaWg.contains(QStringLiteral("Jmin"))); // empty value: not set
    QVERIFY(!config.needsAmneziaWg());

    // Spaces, comments and an IPv6 endpoint, as written by hand.
    const auto spaced = TunnelConfigParser::parse(QStringLiteral("# mine\n[Interface]\nAddress = 10.66.0.2/32, fd00::2/128\nPrivateKey = %1\n\n"
                                                                 "[Peer]\nPublicKey = %2 # the server\nAllowedIPs = 10.0.0.0/8\nEndpoint = [2001:db8::1]:443\n")
                                                      .arg(kPrivate, kPublic));
    // This text has no DNS, MTU or PersistentKeepalive line, so it also shows that those may be
    // left out. The remark after the public key must not become part of the key.
    QVERIFY2(spaced.config, qPrintable(spaced.error));
    QCOMPARE(spaced.config->addresses.size(), 2);
    // `endpoint()` has to put the brackets back, or the port would run into the IPv6 address.
    QCOMPARE(spaced.config->endpoint(), QStringLiteral("[2001:db8::1]:443"));
}

void TestTunnelConfig::refuses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("named"); // the refusal must say this

    // The tunnel's own address must be one a host can have.
    const auto address = [](const QString &value) {
        // `replace()` edits in place, so the lambda works on a copy of its own and returns that.
        QString text = textWith();
        return text.replace(QStringLiteral("Address=10.66.0.2/32"), QStringLiteral("Address=") + value);
    };
    QTest::newRow("Address a default route") << address(QStringLiteral("0.0.0.0/0")) << "default route";
    // The first entry is fine and the second is not: the check must go through the whole list.
    QTest::newRow("Address an IPv6 default route") << address(QStringLiteral("10.66.0.2/32,::/0")) << "default route";
    QTest::newRow("Address loopback") << address(QStringLiteral("127.0.0.1/8")) << "loopback";
    QTest::newRow("Address IPv6 loopback") << address(QStringLiteral("::1/128")) << "loopback";
    QTest::newRow("Address multicast") << address(QStringLiteral("224.0.0.5/32")) << "multicast";
    // With prefix 32 this is one address and not a default route, so it has to be caught by a
    // separate check with its own wording.
    QTest::newRow("Address unspecified") << address(QStringLiteral("0.0.0.0/32")) << "not an address of one host";
    // wg-quick runs PostUp and PreDown lines as shell commands. These rows want such keys refused
    // by name, not skipped in silence.
    QTest::newRow("PostUp") << textWith(QStringLiteral("PostUp=touch /tmp/owned\n")) << "PostUp";
    QTest::newRow("PreDown") << textWith(QStringLiteral("PreDown = rm -rf /\n")) << "PreDown";
    QTest::newRow("Table") << textWith(QStringLiteral("Table=off\n")) << "Table";
    QTest::newRow("SaveConfig") << textWith(QStringLiteral("SaveConfig=true\n")) << "SaveConfig";
    QTest::newRow("FwMark") << textWith(QStringLiteral("FwMark=1234\n")) << "FwMark";
    QTest::newRow("ListenPort") << textWith(QStringLiteral("ListenPort=51820\n")) << "ListenPort";
    QTest::newRow("unknown key in peer") << textWith({}, QStringLiteral("Shell=/bin/sh\n")) << "Shell";
    // `textWith()` ends with a line feed, so the appended header starts a line of its own. The
    // last line here has none, which the parser accepts.
    QTest::newRow("second interface") << textWith() + QStringLiteral("[Interface]\nPrivateKey=") + kPrivate << "second [Interface]";
    QTest::newRow("second peer") << textWith() + QStringLiteral("[Peer]\nPublicKey=") + kPublic << "second [Peer]";
    QTest::newRow("unknown section") << QStringLiteral("[Script]\n") + textWith() << "[Script]";
    // The broken header carries a key on the same line, so the refusal may give only the line
    // number; `refuses()` checks that the key is not quoted.
    QTest::newRow("key on a broken section line") << QStringLiteral("[Interface PrivateKey=%1\n").arg(kPrivate) + textWith() << "Line 1";
    // The extra line follows MTU=1280. A repeated key is refused, so neither the first nor the
    // last value wins quietly.
    QTest::newRow("key twice") << textWith(QStringLiteral("MTU=1400\n")) << "MTU is given twice";
    // Eight characters with one "=" are well-formed base64 but only 5 bytes, so checking the
    // alphabet is not enough.
    QTest::newRow("short key") << textWith().replace(kPrivate, QStringLiteral("c2hvcnQ=")) << "PrivateKey";
    // This has 44 characters like a real key, but no "=" at the end: 11 groups of 3 bytes make 33.
    // Checking the text length alone would let it through.
    QTest::newRow("key of 33 bytes") << textWith().replace(kPublic, QStringLiteral("xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8DgA")) << "PublicKey";
    // Cutting the "=" leaves 43 characters before the line break. The refusal must name PublicKey,
    // so the shortened key itself is not accepted.
    QTest::newRow("key with a line break trick") << textWith().replace(kPublic, kPublic.left(43) + QStringLiteral("\nPostUp=x")) << "PublicKey";
    QTest::newRow("address null") << textWith().replace(QStringLiteral("10.66.0.2/32"), QStringLiteral("null")) << "Address";
    QTest::newRow("address prefix 33") << textWith().replace(QStringLiteral("10.66.0.2/32"), QStringLiteral("10.66.0.2/33")) << "Address prefix";
    // The line still reads as DNS, with the private key inside its value. An error that quoted the
    // bad value would give the key away.
    QTest::newRow("dns run together with a key") << textWith().replace(QStringLiteral("DNS=10.66.0.1"), QStringLiteral("DNS=10.66.0.PrivateKey=") + kPrivate)
                                                 << "DNS";
    QTest::newRow("dns host name") << textWith().replace(QStringLiteral("DNS=10.66.0.1"), QStringLiteral("DNS=dns.example")) << "DNS";
    QTest::newRow("allowed garbage") << textWith({}, {}, QStringLiteral("0.0.0.0/0;reboot")) << "AllowedIPs";
    // Empty entries between or after commas are an error and are not dropped.
    QTest::newRow("allowed empty entry") << textWith({}, {}, QStringLiteral("10.0.0.0/8,,")) << "AllowedIPs";
    QTest::newRow("allowed octet over 255") << textWith({}, {}, QStringLiteral("10.0.0.0/8,10.0.0.256/32")) << "AllowedIPs";
    QTest::newRow("allowed five octets") << textWith({}, {}, QStringLiteral("10.0.0.0.1/8")) << "AllowedIPs";
    QTest::newRow("allowed prefix 33") << textWith({}, {}, QStringLiteral("10.0.0.0/33")) << "AllowedIPs prefix";
    // Common number parsing, `QString::toInt()` included, takes a leading plus sign, so the prefix
    // needs a stricter check.
    QTest::newRow("allowed prefix with a sign") << textWith({}, {}, QStringLiteral("10.0.0.0/+8")) << "AllowedIPs prefix";
    QTest::newRow("allowed prefix missing") << textWith({}, {}, QStringLiteral("10.0.0.0/")) << "AllowedIPs prefix";
    QTest::newRow("endpoint without port") << textWith().replace(QStringLiteral("192.0.2.10:51820"), QStringLiteral("192.0.2.10")) << "Endpoint";
    QTest::newRow("endpoint port 0") << textWith().replace(QStringLiteral(":51820"), QStringLiteral(":0")) << "Endpoint port";
    // 65535 is the largest port that fits in 16 bits; this is one more.
    QTest::newRow("endpoint port too big") << textWith().replace(QStringLiteral(":51820"), QStringLiteral(":65536")) << "Endpoint port";
    // Code that handles the text as a C string would stop at the NUL and see another address than
    // the parser did.
    QTest::newRow("endpoint with a NUL") << textWith().replace(QStringLiteral("192.0.2.10:51820"), QStringLiteral("[2001:db8::b") + QChar(0) + QStringLiteral("1]:443"))
                                         << "Endpoint";
    QTest::newRow("endpoint shell") << textWith().replace(QStringLiteral("192.0.2.10:51820"), QStringLiteral("$(id):1")) << "Endpoint";
    QTest::newRow("mtu too small") << textWith().replace(QStringLiteral("MTU=1280"), QStringLiteral("MTU=100")) << "MTU";
    QTest::newRow("mtu not a number") << textWith().replace(QStringLiteral("MTU=1280"), QStringLiteral("MTU=12a")) << "MTU";
    QTest::newRow("keepalive negative") << textWith().replace(QStringLiteral("PersistentKeepalive=25"), QStringLiteral("PersistentKeepalive=-1")) << "PersistentKeepalive";
    QTest::newRow("Jc too big") << textWith(QStringLiteral("Jc=100000\n")) << "Jc";
    QTest::newRow("H1 text") << textWith(QStringLiteral("H1=abc\n")) << "H1";
    // The 0x01 between the angle brackets is plain text and harmless; the raw control byte after
    // them is what must be refused.
    QTest::newRow("I1 control character") << textWith(QStringLiteral("I1=<b 0x01>\x01\n")) << "I1";
    // Five lines come before the extra one, so the bad line is number 6, counted from 1.
    QTest::newRow("line without equals") << textWith(QStringLiteral("just words\n")) << "Line 6";
    QTest::newRow("key before section") << QStringLiteral("MTU=1280\n") + textWith() << "MTU comes before";
    QTest::newRow("no peer") << QStringLiteral("[Interface]\nAddress=10.66.0.2/32\nPrivateKey=") + kPrivate << "no [Peer]";
    QTest::newRow("no endpoint") << textWith().remove(QStringLiteral("Endpoint=192.0.2.10:51820\n")) << "Endpoint is missing";
    QTest::newRow("no private key") << textWith().remove(QStringLiteral("PrivateKey=") + kPrivate + QLatin1Char('\n')) << "PrivateKey is missing";
}

void TestTunnelConfig::refuses()
{
    QFETCH(QString, text);
    QFETCH(QString, named);
    const auto result = TunnelConfigParser::parse(text);
    QVERIFY(!result.config);
    QVERIFY2(result.error.contains(named), qPrintable(result.error));
    // A refusal never repeats a key.
    QVERIFY(!result.error.contains(kPrivate.left(20)));
    QVERIFY(!result.error.contains(kPublic.left(20)));
}

void TestTunnelConfig::normalisesAllowedBlocks()
{
    const auto result = TunnelConfigParser::parse(textWith({}, {}, QStringLiteral("10.1.2.3/8, 192.0.2.7, 2001:db8::1/32")));
    QVERIFY2(result.config, qPrintable(result.error));
    QStringList blocks;
    for (const IpBlock &block : result.config->allowedIps)
        blocks << block.toString();
    QCOMPARE(blocks, (QStringList{QStringLiteral("10.0.0.0/8"), QStringLiteral("192.0.2.7/32"), QStringLiteral("2001:db8::/32")}));
}

void TestTunnelConfig::amneziaWgNeed_data()
{
    QTest::addColumn<QString>("lines");
    QTest::addColumn<bool>("needed");
    QTest::newRow("none") << QString() << false;
    // Jmin and Jmax are set, but with Jc=0 they do not call for AmneziaWG; with Jc=4 in the next
    // row the same two values come with a true result.
    QTest::newRow("plain values") << QStringLiteral("Jc=0\nJmin=40\nJmax=70\nS1=0\nS2=0\nH1=1\nH2=2\nH3=3\nH4=4\n") << false;
    QTest::newRow("junk packets") << QStringLiteral("Jc=4\nJmin=40\nJmax=70\n") << true;
    QTest::newRow("S2 padding") << QStringLiteral("S2=15\n") << true;
    QTest::newRow("H3 moved") << QStringLiteral("H3=1234567\n") << true;
    QTest::newRow("H1 range") << QStringLiteral("H1=5-10\n") << true;
    // S3 counts by being present, even at 0, while S2=0 in the plain row above does not.
    QTest::newRow("newer parameter") << QStringLiteral("S3=0\n") << true;
    QTest::newRow("I1 packet") << QStringLiteral("I1=<b 0xf6ab3267fa><c><t>\n") << true;
}

void TestTunnelConfig::amneziaWgNeed()
{
    QFETCH(QString, lines);
    QFETCH(bool, needed);
    const auto result = TunnelConfigParser::parse(textWith(lines));
    QVERIFY2(result.config, qPrintable(result.error));
    QCOMPARE(result.config->needsAmneziaWg(), needed);
}

void TestTunnelConfig::setconfTextCarriesOnlyWireGuardLines()
{
    const auto result = TunnelConfigParser::parse(textWith(QStringLiteral("Jc=0\nH1=1\n")));
    QVERIFY(result.config);
    // The checks below search the whole output, key lines included. They work because neither
    // sample key happens to contain one of the searched words, which a new sample key must respect
    // too.
    const QString plain = QString::fromUtf8(result.config->setconfText(0x7476, false));
    // wg refuses Address, DNS, MTU and every AmneziaWG line; the daemon sets
    // those itself.
    for (const char *absent : {"Address", "DNS", "MTU", "Jc", "H1"})
        QVERIFY2(!plain.contains(QLatin1String(absent)), absent);
    // The mark is passed as 0x7476 and written in decimal: 7·4096 + 4·256 + 7·16 + 6 = 29814.
    QVERIFY(plain.contains(QStringLiteral("FwMark = 29814\n")));
    QVERIFY(plain.contains(QStringLiteral("PrivateKey = ") + kPrivate));
    QVERIFY(plain.contains(QStringLiteral("AllowedIPs = 0.0.0.0/0,::/0\n")));
    QVERIFY(plain.contains(QStringLiteral("Endpoint = 192.0.2.10:51820\n")));
    const QString amnezia = QString::fromUtf8(result.config->setconfText(0x7476, true));
    // With the flag set, a value from the text is written even though Jc=0 asks for nothing beyond
    // plain WireGuard.
    QVERIFY(amnezia.contains(QStringLiteral("Jc = 0\n")));
}

QTEST_GUILESS_MAIN(TestTunnelConfig)
#include "tst_tunnelconfig.moc"
