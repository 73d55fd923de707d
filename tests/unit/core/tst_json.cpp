#include "core/apperror.h"
#include "core/json.h"
#include "core/serviceconfig.h"
#include "serviceconfigprobe.h"

#include <QTest>

// Outside JSON is refused once it nests deeper than the limit, at parse time,
// whatever the depth (the library's copy and writer recurse).
class TestJson : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void depthLimit_data();
    void depthLimit();
    void configurationCopiesShareTheDocument();
};

namespace {

// `levels` arrays (or objects with member "k") around `inside`.
QByteArray nested(int levels, bool objects = false, const QByteArray &inside = "1")
{
    const QByteArray open = objects ? "{\"k\":" : "[";
    const QByteArray close = objects ? "}" : "]";
    return open.repeated(levels) + inside + close.repeated(levels);
}

} // namespace

Q_DECLARE_METATYPE(JsonFailure)

void TestJson::depthLimit_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<JsonFailure>("failure");

    QTest::newRow("scalar") << QByteArray("42") << JsonFailure::None;
    QTest::newRow("arrays at the limit") << nested(kMaxJsonDepth) << JsonFailure::None;
    QTest::newRow("arrays one past") << nested(kMaxJsonDepth + 1) << JsonFailure::TooDeep;
    QTest::newRow("empty innermost array one past") << nested(kMaxJsonDepth + 1, false, "") << JsonFailure::TooDeep;
    QTest::newRow("objects at the limit") << nested(kMaxJsonDepth, true) << JsonFailure::None;
    QTest::newRow("objects one past") << nested(kMaxJsonDepth + 1, true) << JsonFailure::TooDeep;
    QTest::newRow("mixed, past the limit deep inside a member")
        << "{\"detail\":" + nested(kMaxJsonDepth, true, nested(10)) + "}" << JsonFailure::TooDeep;
    // 100,000 levels (200 KB): the size that overflowed the stack.
    QTest::newRow("100000 levels") << nested(100000) << JsonFailure::TooDeep;
    QTest::newRow("1 MiB of opening brackets") << QByteArray(1024 * 1024, '[') << JsonFailure::TooDeep;
    // Brackets inside a text are characters, not levels.
    QTest::newRow("brackets in a text") << "{\"detail\":\"" + QByteArray(5000, '[') + "\"}" << JsonFailure::None;
    QTest::newRow("wide but shallow") << "[" + QByteArray("[1],").repeated(50000) + "[1]]" << JsonFailure::None;
    QTest::newRow("deep and then malformed") << nested(kMaxJsonDepth + 1).chopped(1) << JsonFailure::TooDeep;
    QTest::newRow("malformed") << QByteArray("{\"a\":") << JsonFailure::Malformed;
    QTest::newRow("not UTF-8") << QByteArray("\"\xC3\"") << JsonFailure::Malformed;
    // The library stops at a NUL and takes what came before (found by fuzzing).
    QTest::newRow("NUL after a whole document") << QByteArray("{\"a\":1}\0{\"b\":[[[", 16) << JsonFailure::Malformed;
    QTest::newRow("NUL inside a text") << QByteArray("{\"a\":\"x\0y\"}", 11) << JsonFailure::Malformed;
    QTest::newRow("escaped NUL") << QByteArray("{\"a\":\"x\\u0000y\"}") << JsonFailure::None;
}

void TestJson::depthLimit()
{
    QFETCH(QByteArray, text);
    QFETCH(JsonFailure, failure);

    JsonFailure seen = JsonFailure::Malformed;
    const Json parsed = parseJsonText(text, &seen);
    QCOMPARE(seen, failure);
    QCOMPARE(parsed.is_discarded(), failure != JsonFailure::None);
    if (failure == JsonFailure::None) {
        // What was taken can be copied and written back: the same text.
        const Json copy = parsed;
        QCOMPARE(QByteArray::fromStdString(copy.dump()), QByteArray::fromStdString(Json::parse(text.begin(), text.end()).dump()));
    }

    // The configuration refuses the same documents, with its own sentence.
    if (failure == JsonFailure::TooDeep) {
        try {
            ServiceConfig::fromJsonText("{\"a\":" + text + "}");
            QFAIL("a document past the limit was taken");
        } catch (const AppError &error) {
            QCOMPARE(error.kind(), AppError::Kind::Format);
            QVERIFY(error.text().endsWith(ServiceConfig::tooDeepMessage()));
        }
    }
}

void TestJson::configurationCopiesShareTheDocument()
{
    // A large configuration: every use of it (each connect copies it) must
    // not walk the whole tree again.
    Json document = Json::object();
    for (int i = 0; i < 20000; ++i)
        document["key" + std::to_string(i)] = Json::array({i, "text", Json::object({{"a", i}})});
    const ServiceConfig config(std::move(document));
    const ServiceConfig copy = config; // NOLINT(performance-unnecessary-copy-initialization)
    QCOMPARE(&ServiceConfigProbe::document(copy), &ServiceConfigProbe::document(config));
    QCOMPARE(copy, config);
    // A changed document is a new configuration; the old one stays as it was.
    Json changed = ServiceConfigProbe::document(config);
    changed["key0"] = 1;
    const ServiceConfig other(std::move(changed));
    QVERIFY(!(other == config));
    QVERIFY(ServiceConfigProbe::document(config)["key0"][1] == Json("text"));
}

QTEST_GUILESS_MAIN(TestJson)
#include "tst_json.moc"
