#pragma once

#include "core/json.h"

#include <QString>

#include <exception>

class AppError;

// Turns any failure into one short sentence in the interface language. The
// product's own errors are judged by kind; plain texts, JSON bodies and maps
// by their text.
namespace ErrorMessage {

QString certificateFailed();  // "The server certificate could not be verified. ..."
QString serverUnavailable();  // "Server is not available"
QString timedOut();           // "Timeout"
QString genericError();       // "Error": the fallback of notices
QString cantConnect();        // "Can't connect": the fallback of configuration loads

} // namespace ErrorMessage

QString extractMessage(const QString &text, const QString &fallback);
QString extractMessage(const AppError &error, const QString &fallback);
QString extractMessage(const Json &map, const QString &fallback);
QString extractMessage(const std::exception_ptr &error, const QString &fallback);
