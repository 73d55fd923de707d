#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>

// The whole content of a file or of standard input, read in one go. Regular
// files are mapped into memory rather than copied.
class InputFile
{
public:
    // `path` "-" reads standard input. Returns false and sets error() when
    // the input cannot be read.
    bool open(const QString &path);

    QByteArrayView bytes() const { return m_bytes; }
    QString error() const { return m_error; }

private:
    QFile m_file;
    QByteArray m_buffer;
    QByteArrayView m_bytes;
    QString m_error;
};

// Writes all of `bytes` to standard output. Returns false on a write error.
bool writeToStdout(QByteArrayView bytes);
