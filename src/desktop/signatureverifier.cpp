/*
 * Runs a command-line tool on a file and accepts the file only when the tool's exit status, its
 * printed report and the signer named there all agree. verify builds the arguments, run starts the
 * process and collects its output, and signerCommonName picks the name out of that text. What the
 * tool's help says about one option is kept for later calls.
 */
#include "signatureverifier.h"

#include "core/apperror.h"

#include <QCoroProcess>
#include <QProcess>
#include <QRegularExpression>

OsslsigncodeVerifier::OsslsigncodeVerifier(QString caFile, QString program, std::chrono::milliseconds limit)
    : m_caFile(std::move(caFile))
    , m_program(std::move(program))
    , m_limit(limit)
{
}

QString OsslsigncodeVerifier::signerCommonName(const QString &report)
{
    // "Signer's certificate:" ... "Signer #0:" then "Subject: /O=.../CN=..."
    const int block = report.indexOf(QStringLiteral("Signer's certificate:"));
    if (block < 0)
        return {};
    static const QRegularExpression subjectLine(QStringLiteral("^\\s*Subject:\\s*(.*)$"), QRegularExpression::MultilineOption);
    // Searching from the block's start skips Subject lines that the report prints earlier.
    const QRegularExpressionMatch match = subjectLine.match(report, block);
    if (!match.hasMatch())
        return {};
    QStringList names;
    // "/O=Example/CN=Example App" splits into two parts, and only the second yields a name:
    // "Example App".
    for (const QString &part : match.captured(1).trimmed().split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part.startsWith(QLatin1String("CN=")))
            names.append(part.mid(3));
    }
    return names.size() == 1 ? names.constFirst() : QString();
}

QCoro::Task<QString> OsslsigncodeVerifier::run(QStringList arguments, QProcess *finished)
{
    QProcess own;
    QProcess &process = finished ? *finished : own;
    // Error output is merged in, so the report holds whatever the tool wrote to either stream.
    process.setProcessChannelMode(QProcess::MergedChannels);
    auto coro = qCoro(process);
    if (!co_await coro.start(m_program, arguments))
        throw AppError::state(QStringLiteral("Signature check could not run: ") + process.errorString());
    if (!co_await coro.waitForFinished(m_limit)) {
        // After the kill this blocks for up to one second, so that the process can be reaped
        // before its object goes.
        process.kill();
        process.waitForFinished(1000);
        throw AppError::timeout(QStringLiteral("Signature check timed out"));
    }
    co_return QString::fromUtf8(process.readAll());
}

QCoro::Task<> OsslsigncodeVerifier::verify(QString path, QString publisher)
{
    QStringList arguments{QStringLiteral("verify")};
    if (!m_caFile.isEmpty())
        arguments << QStringLiteral("-CAfile") << m_caFile;
    // The check must not go out to the network for revocation lists: newer
    // versions of the tool fetch them unless told not to, older ones do not
    // know the option and refuse it.
    if (!m_knowsIgnoreCdp) {
        // Asked while the optional is still empty. If this run throws, it stays empty and the next
        // verify asks again.
        QStringList help;
        help << QStringLiteral("verify") << QStringLiteral("--help");
        const QString usage = co_await run(help);
        m_knowsIgnoreCdp = usage.contains(QStringLiteral("-ignore-cdp"));
    }
    // The star reads the stored answer; the test above only asked whether there is one.
    if (*m_knowsIgnoreCdp)
        arguments << QStringLiteral("-ignore-cdp");
    arguments << QStringLiteral("-in") << path;

    QProcess process;
    const QString report = co_await run(arguments, &process);
    // Exit code 0 is not enough by itself: the success line must be present, and a single MISMATCH
    // anywhere in the report refuses the file.
    const bool verified = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0
        && report.contains(QStringLiteral("Signature verification: ok")) && !report.contains(QStringLiteral("MISMATCH"));
    if (!verified)
        throw AppError::state(QStringLiteral("The installer's signature is missing or not valid"));
    const QString signer = signerCommonName(report);
    if (signer != publisher)
        throw AppError::state(QStringLiteral("The installer is signed by \"%1\", not by \"%2\"").arg(signer, publisher));
}
