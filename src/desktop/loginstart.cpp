/*
 * Replaces empty constructor arguments with defaults; the default location comes from the
 * platform's own source file.
 */
#include "loginstart.h"

#include <QCoreApplication>

QString defaultLoginStartLocation();

LoginStart::LoginStart(QString program, QString location)
    : m_program(program.isEmpty() ? QCoreApplication::applicationFilePath() : std::move(program))
    , m_location(location.isEmpty() ? defaultLoginStartLocation() : std::move(location))
{
}
