/*
 * Turns the arguments and a few environment variables into checked settings. The constructor
 * declares the options; parse() clears earlier results, lets QCommandLineParser split the
 * arguments, then checks the values one after another and stops at the first bad one with its
 * message in m_error. Checked values are kept in members, while plain switches are read from the
 * parser by the getters, so parse() has to run before they are asked. A request for help or the
 * version skips the value checks.
 */
#include "commandline.h"

#include "core/localization.h"
#include "core/timingsoverride.h"
#include "service/hostdocument.h"

#include <QCoreApplication>

namespace {

// "value" from `option` when given, else from the environment variable.
struct Given {
    QString value;
    QString source; // "--api-host" or "TOVRA_API_HOST"
};

std::optional<Given> given(const QCommandLineParser &parser, const QCommandLineOption &option, const QProcessEnvironment &environment, const QString &variable)
{
    if (parser.isSet(option))
        return Given{parser.value(option), QStringLiteral("--") + option.names().constLast()};
    const QString fromEnvironment = environment.value(variable);
    if (!fromEnvironment.isEmpty())
        return Given{fromEnvironment, variable};
    return std::nullopt;
}

} // namespace

// m_help and m_version are made by calls on m_parser, so m_parser must stay declared before them
// in the class: members are initialised in the order of declaration. The two demo options are
// always built but added only with `withDemo`; otherwise the parser refuses them as unknown.
CommandLine::CommandLine(bool withDemo)
    : m_withDemo(withDemo)
    , m_help(m_parser.addHelpOption())
    , m_version(m_parser.addVersionOption())
    , m_lang(QStringLiteral("lang"),
             QStringLiteral("Locale to act in instead of the system's (en, ru, de_DE, ...): the interface language, dates, and the locale "
                            "sent to the service. Also TOVRA_LANG."),
             QStringLiteral("locale"))
    , m_apiHost(QStringLiteral("api-host"),
                QStringLiteral("API host instead of the built-in one: a host name or address with an optional port, "
                               "like api.example.net or 10.0.0.1:8443. Also TOVRA_API_HOST."),
                QStringLiteral("host"))
    , m_demo(QStringLiteral("demo"), QStringLiteral("Run against a local stand-in of the service, started in-process."))
    , m_headless(QStringLiteral("headless"), QStringLiteral("No window: print stage and traffic lines; Ctrl+C disconnects and quits."))
    , m_connect(QStringLiteral("connect"), QStringLiteral("Connect once start-up has finished."))
    , m_hidden(QStringLiteral("hidden"), QStringLiteral("Start with the window hidden, as \"Hide at start\" does."))
    , m_quitAfter(QStringLiteral("quit-after"), QStringLiteral("Disconnect and quit after this many milliseconds."), QStringLiteral("ms"))
    , m_verbose(QStringLiteral("verbose"), QStringLiteral("Also write the diagnostics to stderr (they always go to the log file)."))
    , m_tunnel(QStringLiteral("tunnel"),
               withDemo ? QStringLiteral("Tunnel backend: system (the tovra-tunneld service; the default on Linux) or simulated (the default with --demo).")
                        : QStringLiteral("Tunnel backend: system (the tovra-tunneld service; the default on Linux) or simulated."),
               QStringLiteral("kind"))
    , m_tunnelSocket(QStringLiteral("tunnel-socket"), QStringLiteral("Socket of the tunnel service."), QStringLiteral("path"))
    , m_demoPeer(QStringLiteral("demo-peer"),
                 QStringLiteral("With --demo: a JSON file whose members (a real WireGuard peer's address, private_key, "
                                "public_key, endpoint, dns, allowed_ips) the demo service hands out."),
                 QStringLiteral("file"))
{
    m_parser.setApplicationDescription(QStringLiteral("Tovra VPN client"));
    // The help lists options in the order they are added here.
    m_parser.addOptions({m_lang, m_apiHost});
    if (withDemo)
        m_parser.addOption(m_demo);
    m_parser.addOptions({m_headless, m_connect, m_hidden, m_quitAfter, m_verbose, m_tunnel, m_tunnelSocket});
    if (withDemo)
        m_parser.addOption(m_demoPeer);
}

bool CommandLine::parse(const QStringList &arguments, const QProcessEnvironment &environment)
{
    // Cleared first, so that a second call does not keep values from the one before.
    m_error.clear();
    m_locale.clear();
    m_apiBase.reset();
    m_quitAfterMs.reset();
    m_timings = Timings();
    // Unlike process(), the parser's parse() returns on a bad option instead of printing and
    // exiting, so the caller decides how to show the error.
    if (!m_parser.parse(arguments)) {
        m_error = m_parser.errorText();
        return false;
    }
    // Help wins over bad values: "--help --quit-after x" returns true here, with the settings left
    // at their defaults. An unknown option has already failed above.
    if (wantsHelpOrVersion())
        return true;
    if (!m_parser.positionalArguments().isEmpty()) {
        m_error = QStringLiteral("Unexpected argument: %1").arg(m_parser.positionalArguments().constFirst());
        return false;
    }

    if (const auto host = given(m_parser, m_apiHost, environment, QStringLiteral("TOVRA_API_HOST"))) {
        m_apiBase = HostDocument::httpsBase(host->value);
        // An unusable host ends the run; it does not fall back to the built-in one.
        if (!m_apiBase) {
            m_error = QStringLiteral("%1: \"%2\" is not a host name or address with an optional port (like api.example.net or "
                                     "10.0.0.1:8443; no scheme, path or spaces)")
                          .arg(host->source, host->value);
            return false;
        }
    }
    if (const auto locale = given(m_parser, m_lang, environment, QStringLiteral("TOVRA_LANG"))) {
        if (!Localization::isLocaleName(locale->value)) {
            m_error = QStringLiteral("%1: \"%2\" is not a locale name (like en, ru or de_DE)").arg(locale->source, locale->value);
            return false;
        }
        m_locale = locale->value;
    }
    // An absent option also yields an empty value, so isSet() is what lets a missing --tunnel pass
    // while "--tunnel=" is refused.
    if (const QString kind = m_parser.value(m_tunnel); m_parser.isSet(m_tunnel) && kind != QLatin1String("simulated") && kind != QLatin1String("system")) {
        m_error = QStringLiteral("--tunnel takes simulated or system");
        return false;
    }
    if (m_parser.isSet(m_quitAfter)) {
        bool ok = false;
        // toInt() fails on text, fractions and numbers too large for an int: 0 and 1500 are taken,
        // while 1.5, 3000000000 and, by the second test, -1 are refused.
        const int ms = m_parser.value(m_quitAfter).toInt(&ok);
        if (!ok || ms < 0) {
            m_error = QStringLiteral("--quit-after: \"%1\" is not a number of milliseconds").arg(m_parser.value(m_quitAfter));
            return false;
        }
        m_quitAfterMs = ms;
    }
    // A test-only knob: a build without the demo is not a test build and
    // keeps the product's timings whatever the environment says.
    const QString variable = QString::fromLatin1(TimingsOverride::variable);
    // A variable that is set but empty gets through here too and is left to apply() to judge.
    if (m_withDemo && environment.contains(variable)) {
        if (const QString problem = TimingsOverride::apply(environment.value(variable), m_timings); !problem.isEmpty()) {
            m_error = QStringLiteral("%1: %2").arg(variable, problem);
            return false;
        }
    }
    return true;
}

bool CommandLine::wantsHelpOrVersion() const
{
    // addHelpOption() returns just the --help option, though it also registers --help-all, so that
    // one has to be looked up by name.
    return m_parser.isSet(m_help) || m_parser.isSet(m_version) || m_parser.optionNames().contains(QStringLiteral("help-all"));
}

void CommandLine::showHelpOrVersion()
{
    // The parser answers --help, --help-all and --version and exits.
    m_parser.process(QCoreApplication::arguments());
    // process() reads the application's own arguments, not the list given to parse(), and returns
    // if they ask for neither. This call then exits, which keeps the [[noreturn]] promise.
    m_parser.showHelp(0);
}
