#pragma once

#include <string_view>

// The lines a later start or tovractl sends to the running client over its
// instance socket, one request per connection, each ending in "\n".
//
//   show        -> "ok"                       (a second start: show the window)
//   status      -> one status object, then the client closes
//   connect     -> one answer object; when it is "started", a status object
//   disconnect     follows on every change until the peer closes
//
// Answers are JSON objects on one line. A status object has "stage" (the
// stage's name, e.g. "connected"), "busy", "autoReconnecting",
// "initializing", "traffic" and, when the client shows a warning or error
// tip, "tip". An answer object has the status members and "result":
// "started", "unchanged" (already in the asked-for state) or "refused" with
// "reason" ("busy", "reconnecting", "initializing" or "stage").
namespace ControlProtocol {

inline constexpr std::string_view show = "show";
inline constexpr std::string_view showAnswer = "ok";
inline constexpr std::string_view status = "status";
inline constexpr std::string_view connect = "connect";
inline constexpr std::string_view disconnect = "disconnect";

// Longest request line the client reads.
inline constexpr int maxRequestLength = 64;

} // namespace ControlProtocol
