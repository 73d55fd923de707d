#pragma once

#include "core/timings.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// The options of the tovra program, read and checked before anything starts,
// so that a wrong value ends the run with one clear line instead of a client
// talking to the wrong place, and `--help` works without a display.
class CommandLine
{
public:
    // `withDemo`: offer --demo and --demo-peer (a build with the local
    // stand-in of the service).
    explicit CommandLine(bool withDemo = true);

    // Reads `arguments` (the program's name first). TOVRA_API_HOST and
    // TOVRA_LANG in `environment` stand in for --api-host and --lang when
    // those are not given; with the demo, TOVRA_TEST_TIMINGS shortens the
    // product's timings for tests of the whole program. False when an
    // option is unknown or a value is unusable; error() then says which.
    bool parse(const QStringList &arguments, const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
    QString error() const { return m_error; }

    // --help, --help-all or --version: answered without a window.
    bool wantsHelpOrVersion() const;
    // Prints the help or the version and ends the process with code 0. Needs
    // a QCoreApplication for the program's name and version.
    [[noreturn]] void showHelpOrVersion();

    bool headless() const { return m_parser.isSet(m_headless); }
    bool demo() const { return m_withDemo && m_parser.isSet(m_demo); }
    bool connectAtStart() const { return m_parser.isSet(m_connect); }
    bool hidden() const { return m_parser.isSet(m_hidden); }
    bool verbose() const { return m_parser.isSet(m_verbose); }
    // The locale to act in ("ru", "de_DE"); empty: the system's.
    QString locale() const { return m_locale; }
    // The API host's base address (https); nullopt: the built-in host.
    std::optional<QUrl> apiBase() const { return m_apiBase; }
    std::optional<int> quitAfterMs() const { return m_quitAfterMs; }
    // "simulated", "system", or empty: the platform's default.
    QString tunnelKind() const { return m_parser.value(m_tunnel); }
    // The tunnel service's socket; empty: the default one.
    QString tunnelSocket() const { return m_parser.value(m_tunnelSocket); }
    // With --demo: a file of configuration members to hand out; empty: none.
    QString demoPeer() const { return m_withDemo ? m_parser.value(m_demoPeer) : QString(); }
    // The product's timings, or (in a build with the demo) those
    // TOVRA_TEST_TIMINGS gives (TimingsOverride::apply).
    Timings timings() const { return m_timings; }

private:
    bool m_withDemo;
    QCommandLineParser m_parser;
    QCommandLineOption m_help;
    QCommandLineOption m_version;
    QCommandLineOption m_lang;
    QCommandLineOption m_apiHost;
    QCommandLineOption m_demo;
    QCommandLineOption m_headless;
    QCommandLineOption m_connect;
    QCommandLineOption m_hidden;
    QCommandLineOption m_quitAfter;
    QCommandLineOption m_verbose;
    QCommandLineOption m_tunnel;
    QCommandLineOption m_tunnelSocket;
    QCommandLineOption m_demoPeer;

    QString m_error;
    QString m_locale;
    std::optional<QUrl> m_apiBase;
    std::optional<int> m_quitAfterMs;
    Timings m_timings;
};
