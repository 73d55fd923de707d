// tovractl allowed-ips: the AllowedIPs value Smart VPN computes for a list.

#include "commands.h"
#include "inputfile.h"
#include "shippedlist.h"

#include "cidr/allowedips.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <thread>

namespace {

// Must equal the name in the command table, because usageError() finds the synopsis to print by
// it.
constexpr std::string_view kName = "allowed-ips";

// The whole text must be a number: "24" passes, while "24x" stops early, "" does not parse and
// "33" is out of range. value may already be overwritten when this returns false, so callers must
// not go on using it.
bool parsePrefix(std::string_view text, int &value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value >= 0 && value <= 32;
}

} // namespace

int runAllowedIps(std::span<const std::string_view> args)
{
    int maxPrefix = 32;
    std::optional<std::string_view> path;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        std::string_view prefixText;
        if (arg == "--max-prefix") {
            // Steps onto the value, so the loop does not take it for a list path.
            if (++i == args.size())
                return usageError(kName, "--max-prefix needs a value");
            prefixText = args[i];
        } else if (arg.starts_with("--max-prefix=")) {
            // 13 is the length of "--max-prefix=", so "--max-prefix=24" leaves "24"; an empty rest
            // is rejected by parsePrefix().
            prefixText = arg.substr(13);
        } else if (arg.starts_with('-') && arg != "-") {
            return usageError(kName, "unknown option");
        } else if (path) {
            return usageError(kName, "more than one list given");
        } else {
            path = arg;
            continue;
        }
        if (!parsePrefix(prefixText, maxPrefix))
            return usageError(kName, "--max-prefix takes an integer from 0 to 32");
    }

    InputFile input;
    if (path && !input.open(std::string(*path))) {
        std::fprintf(stderr, "tovractl: %s\n", input.error().c_str());
        return ExitFailure;
    }

    try {
        // Stays false after the first failed write, and later pieces are then skipped. The thread
        // count is at least 1 because hardware_concurrency() may return 0.
        bool written = true;
        CidrText::streamAllowedIps(
            path ? input.bytes() : kShippedList, maxPrefix,
            [&written](std::string_view piece) { written = written && writeToStdout(piece); },
            int(std::max(1u, std::thread::hardware_concurrency())));
        // Output is buffered, so an error such as a full disk may only show up at the flush.
        if (!written || !writeToStdout("\n") || std::fflush(stdout) != 0) {
            std::perror("tovractl: standard output");
            return ExitFailure;
        }
    } catch (const std::exception &error) { // a list without networks, or no memory for a huge one
        std::fprintf(stderr, "tovractl: %s\n", error.what());
        return ExitFailure;
    }
    return ExitOk;
}
