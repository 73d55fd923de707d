// tovractl: the client's computations from the command line, and the
// running client's status, connect and disconnect, for scripts, support and
// benchmarks. It starts no GUI and no event loop.

#include "commands.h"

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr std::array kCommands = {
    Command{
        "allowed-ips",
        "[--max-prefix N] [FILE|-]",
        "print the AllowedIPs value Smart VPN builds from a network list",
        "Reads a network list (one IPv4 network in CIDR notation per line; other lines are\n"
        "skipped) from FILE, from standard input for \"-\", or the list shipped with the\n"
        "client when no FILE is given, and prints the tunnel's AllowedIPs value: every IPv4\n"
        "network outside the list as the fewest CIDR blocks, then the two IPv6 halves.\n"
        "\n"
        "  --max-prefix N   ignore list lines with a prefix length above N (0 to 32;\n"
        "                   default 32, every line counts)\n"
        "\n"
        "Fails with \"Empty RU CIDR list\" when the list holds no network.\n",
        runAllowedIps,
    },
    Command{
        "status",
        "[--json]",
        "print the running client's tunnel stage in one line",
        "Asks the Tovra client running for this user (its window need not be shown) for the\n"
        "tunnel's stage and prints it: \"connected (traffic 1.2 MB)\", \"disconnected\",\n"
        "\"connecting (busy)\", or a stage followed by the client's warning, e.g.\n"
        "\"noConnection: The tunnel service is not installed\".\n"
        "\n"
        "  --json   print the client's status object instead: stage, busy,\n"
        "           autoReconnecting, initializing, traffic and, when shown, tip\n"
        "\n"
        "Exit codes: 0 answered, 1 the answer was not understood, 3 no client running.\n",
        runStatus,
    },
    Command{
        "connect",
        "[--wait [--timeout SECONDS]] [--json]",
        "connect the running client's tunnel, as its power button does",
        "Starts a connect in the running client, under the power button's rules: refused while\n"
        "a connect, disconnect or automatic reconnect runs, during start-up, and while the\n"
        "tunnel is between stages.\n"
        "\n"
        "  --wait          wait until the tunnel is connected or the connect has failed, and\n"
        "                  print the final stage\n"
        "  --timeout N     with --wait: give up after N seconds (default 60)\n"
        "  --json          print the client's answer (and with --wait the final status)\n"
        "                  as JSON objects, one per line\n"
        "\n"
        "Exit codes: 0 started, already connected, or (--wait) connected; 1 (--wait) the\n"
        "connect failed or timed out, or the client went away; 2 wrong arguments; 3 no client\n"
        "running; 4 refused.\n",
        runConnect,
    },
    Command{
        "disconnect",
        "[--wait [--timeout SECONDS]] [--json]",
        "disconnect the running client's tunnel",
        "Starts a disconnect in the running client, under the same rules as connect.\n"
        "\n"
        "  --wait          wait until the tunnel is down\n"
        "  --timeout N     with --wait: give up after N seconds (default 60)\n"
        "  --json          as for connect\n"
        "\n"
        "Exit codes as for connect.\n",
        runDisconnect,
    },
    Command{
        "help",
        "[COMMAND]",
        "list the commands, or describe one",
        "",
        runHelp,
    },
};

// The views carry a length and need not end in a null byte, hence the "%.*s" with an explicit
// size.
void printUsageLine(std::FILE *out, const Command &command)
{
    std::fprintf(out, "usage: tovractl %.*s %.*s\n", int(command.name.size()), command.name.data(),
                 int(command.synopsis.size()), command.synopsis.data());
}

void printOverview(std::FILE *out)
{
    std::fputs("usage: tovractl COMMAND [ARGUMENTS]\n\ncommands:\n", out);
    // Names are padded to 13 columns so the summaries line up: "allowed-ips" has 11 characters and
    // gets two blanks plus the separator. A name longer than 13 would push its summary out of
    // line.
    for (const Command &command : kCommands)
        std::fprintf(out, "  %-13.*s %.*s\n", int(command.name.size()), command.name.data(), int(command.summary.size()),
                     command.summary.data());
    std::fputs("\nRun \"tovractl help COMMAND\" for a command's arguments.\n", out);
}

// Returns null for an unknown name. The pointer refers to the static table, so it stays valid for
// the whole run.
const Command *findCommand(std::string_view name)
{
    for (const Command &command : kCommands) {
        if (command.name == name)
            return &command;
    }
    return nullptr;
}

} // namespace

std::span<const Command> commands()
{
    return kCommands;
}

// A name missing from the table still gets its problem printed, just without the usage line.
int usageError(std::string_view commandName, std::string_view problem)
{
    std::fprintf(stderr, "tovractl %.*s: %.*s\n", int(commandName.size()), commandName.data(), int(problem.size()),
                 problem.data());
    if (const Command *command = findCommand(commandName))
        printUsageLine(stderr, *command);
    return ExitUsage;
}

int runHelp(std::span<const std::string_view> args)
{
    if (args.empty()) {
        printOverview(stdout);
        return ExitOk;
    }
    // More than one argument ends up as null too, and so gets the same error as an unknown name.
    const Command *command = args.size() == 1 ? findCommand(args[0]) : nullptr;
    if (!command)
        return usageError("help", "no such command");
    printUsageLine(stdout, *command);
    std::fprintf(stdout, "\n%.*s\n", int(command->summary.size()), command->summary.data());
    // The details text brings its own final newline, so none is added; an empty one prints
    // nothing.
    if (!command->details.empty())
        std::fprintf(stdout, "\n%.*s", int(command->details.size()), command->details.data());
    return ExitOk;
}

int main(int argc, char **argv)
{
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    // Without a command the listing goes to stderr with a failing code, whereas "tovractl help"
    // prints it to stdout and succeeds. A script capturing stdout thus never mistakes the listing
    // for a result.
    if (args.empty()) {
        printOverview(stderr);
        return ExitUsage;
    }
    // The empty span selects the general listing; arguments after the flag are ignored.
    if (args[0] == "--help" || args[0] == "-h")
        return runHelp({});
    const Command *command = findCommand(args[0]);
    if (!command) {
        std::fprintf(stderr, "tovractl: unknown command \"%.*s\"\n\n", int(args[0].size()), args[0].data());
        printOverview(stderr);
        return ExitUsage;
    }
    // Drops the command's own name: "allowed-ips --max-prefix 24" passes on two arguments. args is
    // known to be non-empty here, which subspan(1) relies on.
    return command->run(std::span(args).subspan(1));
}
