/*
 * Keeps the login start as one string value under the registry key in m_location: setEnabled()
 * writes or removes it, and isEnabled() takes a missing or empty value as off.
 */
#include "loginstart.h"

#include <QDir>
#include <QSettings>

namespace {

const QString valueName = QStringLiteral("Tovra");

} // namespace

QString defaultLoginStartLocation()
{
    return QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
}

bool LoginStart::isEnabled() const
{
    const QSettings run(m_location, QSettings::NativeFormat);
    return !run.value(valueName).toString().isEmpty();
}

bool LoginStart::setEnabled(bool on)
{
    m_error.clear();
    QSettings run(m_location, QSettings::NativeFormat);
    // The quotes keep a program path with spaces together as one argument.
    if (on)
        run.setValue(valueName, QLatin1Char('"') + QDir::toNativeSeparators(m_program) + QLatin1Char('"'));
    else
        run.remove(valueName);
    // Writes the change out now, so that status() can report its failure.
    run.sync();
    if (run.status() != QSettings::NoError) {
        m_error = m_location + QStringLiteral(": the Run key cannot be written");
        return false;
    }
    return true;
}
