#pragma once

#include <span>
#include <string_view>

// One sub-command of tovractl. `run` gets the arguments after the command's
// name and returns the process exit code.
struct Command {
    std::string_view name;
    std::string_view synopsis; // arguments, as the usage line shows them
    std::string_view summary;  // one line for `tovractl help`
    std::string_view details;  // the rest of `tovractl help COMMAND`
    int (*run)(std::span<const std::string_view> args);
};

// Exit codes shared by the commands.
// 0: done; 1: failed (an allowed-ips list that cannot be used, a connect
// that ended without a connection); 2: wrong arguments; 3: no running
// client; 4: the client refused (busy, reconnecting, starting up, or the
// tunnel in a stage that does not allow it).
enum ExitCode { ExitOk = 0, ExitFailure = 1, ExitUsage = 2, ExitNotRunning = 3, ExitRefused = 4 };

// The table of sub-commands, in the order `tovractl help` lists them.
std::span<const Command> commands();

// Prints the problem and "usage: tovractl NAME SYNOPSIS" to stderr and
// returns ExitUsage.
int usageError(std::string_view commandName, std::string_view problem);

int runAllowedIps(std::span<const std::string_view> args);
int runStatus(std::span<const std::string_view> args);
int runConnect(std::span<const std::string_view> args);
int runDisconnect(std::span<const std::string_view> args);
int runHelp(std::span<const std::string_view> args);
