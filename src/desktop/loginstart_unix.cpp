/*
 * Keeps the login start as one desktop entry in the autostart folder. setEnabled() writes or
 * removes the file and isEnabled() reads it again at each call, so no answer is held in memory.
 * Both find the file through m_location and entryName; under another name an existing entry would
 * no longer be found or removed.
 */
#include "loginstart.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

const QString entryName = QStringLiteral("app.tovra.Tovra.desktop");

// A desktop entry's Exec argument, quoted by the entry format's rules.
QString quoted(const QString &argument)
{
    // Two layers of escaping, in this order: the quoting rule puts a backslash before a special
    // character, then the string rule doubles every backslash. So a$b turns into a\$b and then
    // a\\$b, and a single backslash ends up as four.
    QString text;
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            text += QLatin1Char('\\');
        text += c;
        // Field codes start with "%": a literal one is doubled.
        if (c == QLatin1Char('%'))
            text += c;
    }
    // The entry format's own escape for a backslash in a string value.
    text.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

QString defaultLoginStartLocation()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

bool LoginStart::isEnabled() const
{
    QFile entry(QDir(m_location).filePath(entryName));
    if (!entry.open(QIODevice::ReadOnly))
        return false;
    // The desktop's autostart settings switch an entry off without removing it.
    while (!entry.atEnd()) {
        // trimmed() drops the line end, which would defeat the exact comparison. A line longer
        // than the limit is read in pieces.
        const QByteArray line = entry.readLine(4096).trimmed();
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")
            return false;
    }
    return true;
}

bool LoginStart::setEnabled(bool on)
{
    m_error.clear();
    const QString path = QDir(m_location).filePath(entryName);
    if (!on) {
        // An entry that is already gone counts as removed, so switching off twice succeeds.
        if (QFile::exists(path) && !QFile::remove(path)) {
            m_error = path + QStringLiteral(": cannot be removed");
            return false;
        }
        return true;
    }
    // Succeeds when the folder already exists; QSaveFile would not create a missing one.
    if (!QDir().mkpath(m_location)) {
        m_error = m_location + QStringLiteral(": cannot be made");
        return false;
    }
    QSaveFile entry(path);
    if (!entry.open(QIODevice::WriteOnly)) {
        m_error = path + QStringLiteral(": ") + entry.errorString();
        return false;
    }
    // The whole entry is written anew, so a Hidden=true left by the desktop's settings goes away.
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Tovra\n"
                                        "Comment=Start the Tovra VPN client at login\n"
                                        "Exec=%1\n"
                                        "Icon=app.tovra.Tovra\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(quoted(m_program));
    // A failed write needs no check here: QSaveFile remembers it and commit() fails. The old entry
    // is replaced only by a successful commit().
    entry.write(text.toUtf8());
    if (!entry.commit()) {
        m_error = path + QStringLiteral(": ") + entry.errorString();
        return false;
    }
    return true;
}
