#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>

// The certificates of the stand-in, made fresh by make-test-cert.sh at build
// time (never kept in the source tree) and compiled into the binaries as
// resources, so a demo run needs no file of the build tree.
namespace DemoCertificates {

enum class Issuer {
    TestCa,    // the test CA that tests and the demo run trust
    UnknownCa, // a CA no client knows: for the certificate failure
    WrongHost, // the test CA, but for another host name than 127.0.0.1
    Expired,     // the test CA, for 127.0.0.1, valid in 2001 only
    NotYetValid, // the test CA, for 127.0.0.1, valid from 2090 on only
};

// The test CA, for QSslConfiguration::addCaCertificates of a client.
QList<QSslCertificate> testCa();
// The same in PEM, for tools outside the process (curl --cacert).
QByteArray testCaPem();

// Server side: the certificate for 127.0.0.1, localhost and api.lab.tovra.test
// (the namespace test beds' API host) and its key.
// A null configuration (and a log line) when they are missing.
QSslConfiguration serverConfiguration(Issuer issuer);

} // namespace DemoCertificates
