// tovractl: the client's computations from the command line, for scripts,
// support and benchmarks. It starts no GUI and no event loop.

#include "commands.h"

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The single source for dispatch, help and usage lines. The name is the lookup key and must match
// exactly; the order here is the order of the listing.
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
