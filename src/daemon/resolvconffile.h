#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

// DNS by rewriting the resolver file itself, for a system with neither
// systemd-resolved nor resolvconf. The file is rewritten in place (opened,
// truncated, written), never replaced by a rename: inside a network
// namespace, or under some network managers, it is a bind mount or a
// symlink whose target must stay where it is. Its content before the
// tunnel is kept in a backup file and written back at the end, unless
// something else has rewritten the file meanwhile (then that newer content
// stays).
namespace ResolvConfFile {

// Writes the tunnel's servers into `path`, keeping the previous content in
// `backupPath` first. Returns an error sentence, or empty.
QString apply(const QString &path, const QString &backupPath, const QList<QHostAddress> &servers);

// Writes the backup back when `path` still holds what apply wrote, then
// removes the backup. Nothing to do without a backup. Returns an error
// sentence, or empty.
QString restore(const QString &path, const QString &backupPath);

// The text apply writes for these servers.
QByteArray textFor(const QList<QHostAddress> &servers);

} // namespace ResolvConfFile
