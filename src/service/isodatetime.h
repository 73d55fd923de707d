#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// An ISO 8601 date or date-time as a moment. Read are the complete forms, in
// the basic and the extended format: calendar (2026-02-01, 20260201), ordinal
// (2026-032) and week dates (2026-W05-7, 2026W057); years of four digits or,
// in the extended format, expanded with a sign (+002026-02-01); a time of
// hours, minutes or seconds with a decimal fraction on the last of them (a
// comma or a point), 24:00 as the end of the day; "T" or a blank between
// date and time; and a zone of "Z" or an offset (+03, +0300, +03:00). A
// date alone is its local midnight, and a time without a zone is local time
// (Qt::LocalTime); with a zone the moment is given in UTC. Reduced forms
// (a month or a year alone) name a span, not a moment, and like anything
// else malformed give nullopt.
std::optional<QDateTime> parseIsoDateTime(const QString &text);
