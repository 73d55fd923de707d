/*
 * Wires an AppState to the fixture's own preferences, fake platform and manual clock, and supplies
 * test inputs. Failures captured from tasks come back as plain AppError values for a test to
 * inspect.
 */
#include "testsupport.h"

#include <QTest>

TestEnvironment::TestEnvironment(Timings timings, QString lang, QUrl defaultHost)
{
    prefs = std::make_unique<Preferences>(prefsPath());
    AppState::Setup setup;
    // Setup gets raw pointers, so prefs, platform and clock are declared before state and
    // destroyed after it.
    setup.prefs = prefs.get();
    setup.platform = &platform;
    setup.clock = &clock;
    setup.timings = timings;
    setup.deviceId = platform.id;
    setup.lang = std::move(lang);
    setup.localeName = platform.locale;
    setup.packageInfo = {QStringLiteral("1.0.0"), QStringLiteral("10")};
    setup.defaultHost = std::move(defaultHost);
    setup.snippetUrl = QUrl(QStringLiteral("https://snippets.tovra.test/host.txt"));
    setup.clientToken = QStringLiteral("abc123def456ghi789");
    state = std::make_unique<AppState>(std::move(setup));
}

TestEnvironment::~TestEnvironment()
{
    // Runs before the members are destroyed, so resumed tasks still find them alive.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
}

QString TestEnvironment::prefsPath() const
{
    return dir.filePath(QStringLiteral("preferences.ini"));
}

ServiceConfig configFromJson(const char *json)
{
    return ServiceConfig::fromJsonText(QByteArray(json));
}

AppError rethrowAsAppError(const std::exception_ptr &error)
{
    // Rethrowing a null exception_ptr is undefined, so success becomes a marker error.
    if (!error)
        return AppError::state(QStringLiteral("<no error>"));
    try {
        std::rethrow_exception(error);
    } catch (const AppError &e) {
        return e;
    } catch (const std::exception &e) {
        return AppError::state(QStringLiteral("<not an AppError> ") + QString::fromUtf8(e.what()));
    }
}

QByteArray networkListText(int count, int prefix, int firstOctet)
{
    QByteArray text;
    const quint32 size = quint32(1) << (32 - prefix);
    for (int i = 0; i < count; ++i) {
        const quint32 address = (quint32(firstOctet) << 24) + quint32(i) * size;
        text += QByteArray::number(address >> 24) + '.' + QByteArray::number((address >> 16) & 255) + '.'
            + QByteArray::number((address >> 8) & 255) + ".0/" + QByteArray::number(prefix) + '\n';
    }
    return text;
}
