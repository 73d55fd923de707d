// tovractl status|connect|disconnect: the running client, controlled over
// its instance socket (ControlProtocol), for scripts and terminals.

#include "commands.h"

#include "control/controlprotocol.h"
#include "control/instancefolder.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Json = nlohmann::json;

// One connection to the running client, read a line at a time.
class ControlConnection
{
public:
    ControlConnection() = default;
    // The object owns its descriptor; a copy would close it a second time.
    ControlConnection(const ControlConnection &) = delete;
    ControlConnection &operator=(const ControlConnection &) = delete;
    ~ControlConnection()
    {
        if (m_fd >= 0)
            close(m_fd);
    }

    // False, with error() set, when no client listens.
    bool open(std::string_view request)
    {
        const InstanceFolder::Result folder = InstanceFolder::resolve(false);
        if (folder.path.empty())
            return fail("Tovra is not running (" + folder.error + ")");
        const std::string path = InstanceFolder::socketPath(folder.path, InstanceFolder::defaultPreferencesFile());
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // The terminating zero needs room as well. With the 108 bytes Linux has here, the longest
        // path accepted is 107 characters.
        if (path.size() >= sizeof address.sun_path)
            return fail(path + " is too long for a local socket");
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            return fail(std::string("socket: ") + std::strerror(errno));
        // Also fails when a socket file is left over but nobody listens on it.
        if (::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
            return fail("Tovra is not running (" + path + ": " + std::strerror(errno) + ")");
        const std::string line = std::string(request) + '\n';
        // MSG_NOSIGNAL turns a connection closed by the client into an error to report; without it
        // the signal would end the process.
        if (send(m_fd, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size()))
            return fail(std::string("the request could not be sent: ") + std::strerror(errno));
        return true;
    }

    // The next line as a JSON object; nullopt, with error() set, when the
    // client closed, sent something else, or `timeout` ran out.
    std::optional<Json> next(std::chrono::milliseconds timeout)
    {
        // Fixed once, so an answer that trickles in does not extend the wait.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Buffered lines are served before the socket is read. Two statuses that arrive in one
            // read are returned by two calls, the second without waiting.
            if (const auto end = m_buffer.find('\n'); end != std::string::npos) {
                const std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                // With exceptions switched off, broken JSON gives a discarded value, which is not
                // an object and fails the same test as a bare number or list.
                Json object = Json::parse(line, nullptr, false);
                if (!object.is_object()) {
                    fail("the client's answer is not understood: " + line);
                    return std::nullopt;
                }
                return object;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                fail("timed out");
                return std::nullopt;
            }
            pollfd wait {m_fd, POLLIN, 0};
            // Capped at a minute, which also keeps the value within an int. A wait of 150 seconds
            // becomes polls of 60, 60 and 30.
            const int ready = poll(&wait, 1, int(std::min<long long>(left.count(), 60'000)));
            if (ready < 0 && errno != EINTR) {
                fail(std::string("poll: ") + std::strerror(errno));
                return std::nullopt;
            }
            // A poll that ended early or was interrupted goes round again and computes the
            // remaining time anew.
            if (ready <= 0)
                continue;
            char chunk[4096];
            const ssize_t got = read(m_fd, chunk, sizeof chunk);
            // Zero means that the other side closed; a line begun but not finished is dropped.
            if (got <= 0) {
                fail(got == 0 ? "the client closed the connection" : std::string("read: ") + std::strerror(errno));
                return std::nullopt;
            }
            m_buffer.append(chunk, size_t(got));
            // Bounds the memory at about one mebibyte when no line end comes.
            if (m_buffer.size() > (1 << 20)) {
                fail("the client's answer is too long");
                return std::nullopt;
            }
        }
    }

    const std::string &error() const { return m_error; }

private:
    // Returns false so that open() can report and leave in one statement; next() ignores the value
    // and returns nullopt.
    bool fail(std::string text)
    {
        m_error = std::move(text);
        return false;
    }

    int m_fd = -1;
    // Keeps what was read beyond the last returned line until the next call.
    std::string m_buffer;
    std::string m_error;
};

// A missing key and a value of another type both give an empty string, so an unexpected answer
// does not throw.
std::string text(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a JSON true counts; a missing key, a number or a string is false.
bool flag(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// "connected (traffic 1.2 MB)", "connecting (busy)", "noConnection: why".
std::string statusLine(const Json &status)
{
    std::string line = text(status, "stage");
    if (line == "connected")
        line += " (traffic " + text(status, "traffic") + ")";
    // Only the first flag that applies is shown: a client that is both starting up and busy reads
    // "(starting up)".
    if (flag(status, "initializing"))
        line += " (starting up)";
    else if (flag(status, "autoReconnecting"))
        line += " (reconnecting)";
    else if (flag(status, "busy"))
        line += " (busy)";
    // The tip is left out while connected. Its line breaks become spaces, so the status stays one
    // line for scripts: "Can't connect:\nno answer" ends as ": Can't connect: no answer".
    if (const std::string tip = text(status, "tip"); !tip.empty() && text(status, "stage") != "connected") {
        std::string oneLine = tip;
        for (char &c : oneLine) {
            if (c == '\n')
                c = ' ';
        }
        line += ": " + oneLine;
    }
    return line;
}

void print(const Json &object, bool json, const std::string &humanLine)
{
    const std::string line = json ? object.dump() : humanLine;
    std::fprintf(stdout, "%s\n", line.c_str());
    // Through a pipe the output would stay buffered; with --wait and --json the first line has to
    // arrive while the command is still running.
    std::fflush(stdout);
}

int notRunning(const ControlConnection &connection)
{
    std::fprintf(stderr, "tovractl: %s\n", connection.error().c_str());
    return ExitNotRunning;
}

// A stage the tunnel stays in until something happens.
bool settled(const std::string &stage)
{
    // Names the passing stages; any other text counts as settled, so a new passing stage has to be
    // added here or --wait would end too early.
    return stage != "connecting" && stage != "disconnecting" && stage != "reconnect" && stage != "authenticating"
        && stage != "preparing";
}

struct Options {
    bool json = false;
    bool wait = false;
    // Limits only the period after a start with --wait; the first answer has its own limit of ten
    // seconds.
    std::chrono::seconds timeout {60};
};

// Prints the usage error itself, so on nullopt the caller only returns ExitUsage. Without
// allowWait, --wait and --timeout are unknown arguments.
std::optional<Options> parseOptions(std::string_view name, std::span<const std::string_view> args, bool allowWait)
{
    Options options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--json") {
            options.json = true;
        } else if (allowWait && arg == "--wait") {
            options.wait = true;
        } else if (allowWait && (arg == "--timeout" || arg.starts_with("--timeout="))) {
            // Takes "--timeout 30" and "--timeout=30" alike: the first form consumes the next
            // argument, the second cuts off the ten characters of "--timeout=". With no next
            // argument the value is empty and is refused below.
            std::string_view value = arg == "--timeout" ? (++i < args.size() ? args[i] : std::string_view()) : arg.substr(10);
            long long seconds = 0;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
            // The whole value has to be a number: for "30s" parsing stops at the "s", before the
            // end, and the value is refused. A number too large for the type sets the error.
            if (value.empty() || error != std::errc() || end != value.data() + value.size() || seconds <= 0 || seconds > 86400) {
                usageError(name, "--timeout takes a number of seconds from 1 to 86400");
                return std::nullopt;
            }
            options.timeout = std::chrono::seconds(seconds);
        } else {
            usageError(name, "unknown argument");
            return std::nullopt;
        }
    }
    return options;
}

// Shared by connect and disconnect. `target` is the stage that counts as success once the tunnel
// has settled, and it matters only with --wait.
int runSwitch(std::string_view name, std::string_view request, const std::string &target, std::span<const std::string_view> args)
{
    const std::optional<Options> options = parseOptions(name, args, true);
    if (!options)
        return ExitUsage;
    ControlConnection connection;
    if (!connection.open(request))
        return notRunning(connection);
    const std::optional<Json> answer = connection.next(std::chrono::seconds(10));
    if (!answer) {
        std::fprintf(stderr, "tovractl %.*s: %s\n", int(name.size()), name.data(), connection.error().c_str());
        return ExitFailure;
    }
    const std::string result = text(*answer, "result");
    if (result == "refused") {
        print(*answer, options->json, "refused (" + text(*answer, "reason") + "): " + statusLine(*answer));
        return ExitRefused;
    }
    // Already being in the wanted state is a success, so a script may repeat the command.
    if (result == "unchanged") {
        print(*answer, options->json, "already " + statusLine(*answer));
        return ExitOk;
    }
    if (result != "started") {
        std::fprintf(stderr, "tovractl %.*s: the client's answer is not understood\n", int(name.size()), name.data());
        return ExitFailure;
    }
    if (!options->wait) {
        print(*answer, options->json, std::string(request) + " started");
        return ExitOk;
    }
    // With --json and --wait there are two lines, this answer and the final status; the plain form
    // prints only the final one.
    if (options->json)
        print(*answer, true, {});
    // Every change of the stage and the busy flags comes as a status; the
    // work is over once the tunnel rests with nothing running.
    const auto deadline = std::chrono::steady_clock::now() + options->timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // At least one millisecond is passed on, so that a deadline already over still ends in
        // next(), with its "timed out" message.
        const std::optional<Json> status = connection.next(std::max(left, std::chrono::milliseconds(1)));
        if (!status) {
            std::fprintf(stderr, "tovractl %.*s: %s\n", int(name.size()), name.data(), connection.error().c_str());
            return ExitFailure;
        }
        const std::string stage = text(*status, "stage");
        // The flags count as well as the stage: a tunnel resting in "noConnection" while a
        // reconnect is under way is not finished.
        if (flag(*status, "busy") || flag(*status, "autoReconnecting") || !settled(stage))
            continue;
        print(*status, options->json, statusLine(*status));
        // A connect that settles in "noConnection" prints that status and returns 1.
        return stage == target ? ExitOk : ExitFailure;
    }
}

} // namespace

int runStatus(std::span<const std::string_view> args)
{
    const std::optional<Options> options = parseOptions("status", args, false);
    if (!options)
        return ExitUsage;
    ControlConnection connection;
    if (!connection.open(ControlProtocol::status))
        return notRunning(connection);
    // One request and one answer; the connection closes when the function returns.
    const std::optional<Json> status = connection.next(std::chrono::seconds(10));
    if (!status) {
        std::fprintf(stderr, "tovractl status: %s\n", connection.error().c_str());
        return ExitFailure;
    }
    print(*status, options->json, statusLine(*status));
    return ExitOk;
}

int runConnect(std::span<const std::string_view> args)
{
    return runSwitch("connect", ControlProtocol::connect, "connected", args);
}

int runDisconnect(std::span<const std::string_view> args)
{
    return runSwitch("disconnect", ControlProtocol::disconnect, "disconnected", args);
}
