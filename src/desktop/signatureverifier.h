#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

class QProcess;

// Checks a downloaded program before it may run: it must carry a valid
// Authenticode signature that chains to a trusted root, and its signer must
// be `publisher`. A failed check throws AppError with the reason.
class SignatureVerifier
{
public:
    virtual ~SignatureVerifier() = default;
    virtual QCoro::Task<> verify(QString path, QString publisher) = 0;

    // The operating system's own check where there is one (WinVerifyTrust
    // on Windows); elsewhere osslsigncode against the system's roots.
    static std::unique_ptr<SignatureVerifier> createForPlatform();
};

// The same rules through `osslsigncode verify`: the chain must end at a root
// in `caFile`, the signature must match the file's contents, and the
// signer's common name must be the publisher.
class OsslsigncodeVerifier : public SignatureVerifier
{
public:
    explicit OsslsigncodeVerifier(QString caFile = QString(), QString program = QStringLiteral("osslsigncode"),
                                  std::chrono::milliseconds limit = std::chrono::milliseconds(30000));
    QCoro::Task<> verify(QString path, QString publisher) override;

    // The common name of the primary signature's signer in osslsigncode's
    // report, or empty when it names none or more than one.
    static QString signerCommonName(const QString &report);

private:
    // Runs the tool to its end and returns what it wrote; `finished`, when
    // given, is the process to run it in (its exit status is read after).
    QCoro::Task<QString> run(QStringList arguments, QProcess *finished = nullptr);

    QString m_caFile;
    QString m_program;
    std::chrono::milliseconds m_limit;
    std::optional<bool> m_knowsIgnoreCdp;
};
