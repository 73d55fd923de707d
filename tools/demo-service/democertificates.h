#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>

// The certificates of the stand-in, made by make-test-cert.sh into the build
// directory (never kept in the source tree).
namespace DemoCertificates {

enum class Issuer {
    TestCa,    // the test CA that tests and the demo run trust
    UnknownCa, // a CA no client knows: for the certificate failure
    WrongHost, // the test CA, but for another host name than 127.0.0.1
};

// Where the files are; TOVRA_DEMO_CERT_DIR in the environment overrides the
// build directory.
QString directory();

// The test CA, for QSslConfiguration::addCaCertificates of a client.
QList<QSslCertificate> testCa();
QString testCaPath();

// Server side: the certificate for 127.0.0.1 and localhost and its key.
// A null configuration (and a log line) when the files are missing.
QSslConfiguration serverConfiguration(Issuer issuer);

} // namespace DemoCertificates
