/*
 * Loads the PEM files compiled into the program as resources and turns them into Qt certificate
 * and TLS objects. Clients take the CA from here, while a server takes a chain with its key,
 * picked by Issuer. Both sides read through one helper that gives empty bytes on failure, so a
 * missing resource shows up as an empty list or a null configuration, never as an exception.
 */
#include "democertificates.h"

#include "demologging.h"

#include <QDir>
#include <QFile>
#include <QSslKey>

namespace DemoCertificates {

namespace {

// The resources made from the build's certificate folder.
const QString directory = QStringLiteral(":/demo-certs");

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcDemoService) << "Cannot read" << path << ":" << file.errorString();
        return {};
    }
    return file.readAll();
}

} // namespace

QByteArray testCaPem()
{
    return readFile(QDir(directory).filePath(QStringLiteral("test-ca.pem")));
}

QList<QSslCertificate> testCa()
{
    return QSslCertificate::fromData(testCaPem(), QSsl::Pem);
}

QSslConfiguration serverConfiguration(Issuer issuer)
{
    QString stem;
    switch (issuer) {
    case Issuer::TestCa: stem = QStringLiteral("server"); break;
    case Issuer::UnknownCa: stem = QStringLiteral("unknown-server"); break;
    case Issuer::WrongHost: stem = QStringLiteral("wrong-host-server"); break;
    case Issuer::Expired: stem = QStringLiteral("expired-server"); break;
    case Issuer::NotYetValid: stem = QStringLiteral("not-yet-valid-server"); break;
    }
    const QDir dir(directory);
    // The file stem is shared by the certificate and its key, so Issuer::Expired reads
    // expired-server.pem and expired-server.key. Parsing empty bytes gives an empty chain and a
    // null key, which the check below catches.
    const QList<QSslCertificate> chain = QSslCertificate::fromData(readFile(dir.filePath(stem + QStringLiteral(".pem"))), QSsl::Pem);
    // The key is parsed as elliptic-curve; an RSA key in the file would come out null.
    const QSslKey key(readFile(dir.filePath(stem + QStringLiteral(".key"))), QSsl::Ec, QSsl::Pem);
    if (chain.isEmpty() || key.isNull()) {
        qCWarning(lcDemoService) << "No usable certificate" << stem << "in" << dir.path() << "; the build did not embed them";
        return {};
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone); // no client certificates
    return configuration;
}

} // namespace DemoCertificates
