#include "inputfile.h"

#include <cstdio>

bool InputFile::open(const QString &path)
{
    if (path == QLatin1String("-")) {
        if (!m_file.open(stdin, QIODevice::ReadOnly)) {
            m_error = QStringLiteral("cannot read standard input: ") + m_file.errorString();
            return false;
        }
        m_buffer = m_file.readAll();
        m_bytes = m_buffer;
        return true;
    }

    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadOnly)) {
        m_error = path + QStringLiteral(": ") + m_file.errorString();
        return false;
    }
    const qint64 size = m_file.size();
    if (!m_file.isSequential() && size > 0) {
        if (const uchar *mapped = m_file.map(0, size)) {
            m_bytes = QByteArrayView(mapped, size);
            return true;
        }
    }
    // Pipes, special files and files that cannot be mapped are read instead.
    m_buffer = m_file.readAll();
    if (m_file.error() != QFileDevice::NoError) {
        m_error = path + QStringLiteral(": ") + m_file.errorString();
        return false;
    }
    m_bytes = m_buffer;
    return true;
}

bool writeToStdout(QByteArrayView bytes)
{
    return std::fwrite(bytes.data(), 1, size_t(bytes.size()), stdout) == size_t(bytes.size());
}
