// The configuration as the client holds and hands it around: whatever the
// service sends is either refused (as not JSON, not an object, or nested
// deeper than the limit) or held as a document no deeper than the limit,
// which copies share, which writes back to the same document, and which an
// edited copy (the profile's device removal) leaves unchanged.
//
// Input: the configuration answer's body.

#include "fuzzcheck.h"
#include "core/apperror.h"
#include "core/serviceconfig.h"
#include "../support/serviceconfigprobe.h"

#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The depth of arrays and objects, counted without recursion.
int depthOf(const Json &document)
{
    int deepest = 0;
    std::vector<std::pair<const Json *, int>> pending{{&document, 1}};
    while (!pending.empty()) {
        const auto [value, depth] = pending.back();
        pending.pop_back();
        if (!value->is_structured())
            continue;
        deepest = std::max(deepest, depth);
        for (const Json &child : *value)
            pending.emplace_back(&child, depth + 1);
    }
    return deepest;
}

// The nesting of brackets outside texts, as a plain scan of the bytes.
int bracketDepth(const QByteArray &text)
{
    int depth = 0;
    int deepest = 0;
    bool inText = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inText) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inText = false;
        } else if (c == '"') {
            inText = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    std::optional<ServiceConfig> config;
    try {
        config = ServiceConfig::fromJsonText(text);
    } catch (const AppError &error) {
        check(error.kind() == AppError::Kind::Format);
        // Refused for its depth only when it nests too deep (a text that
        // is malformed before it gets deep is refused as malformed).
        if (error.text().endsWith(ServiceConfig::tooDeepMessage()))
            check(bracketDepth(text) > kMaxJsonDepth);
        return 0;
    }
    const Json &document = ServiceConfigProbe::document(*config);
    check(document.is_object());
    check(depthOf(document) <= kMaxJsonDepth);
    check(bracketDepth(text) <= kMaxJsonDepth);

    // Copies share the document.
    const ServiceConfig copy = *config;
    check(&ServiceConfigProbe::document(copy) == &document);
    check(copy == *config);

    // Written back and read again: the same document.
    const std::string written = document.dump();
    const ServiceConfig again = ServiceConfig::fromJsonText(QByteArray::fromStdString(written));
    check(again == *config);
    check(again.keys() == config->keys());

    // An edited copy of the document is a new configuration: the held one
    // stays as it was.
    Json edited = document;
    edited["devices"] = Json::array();
    const ServiceConfig replaced(std::move(edited));
    check(ServiceConfigProbe::document(*config).dump() == written);
    const Json &edits = ServiceConfigProbe::document(replaced);
    const auto devicesEntry = edits.find("devices");
    check((devicesEntry != edits.end() && !devicesEntry->is_null()) || !edits.contains("devices"));

    // The profile's device removal leaves out that device's entries only,
    // and leaves the held configuration as it was.
    const QList<LinkedDevice> devices = config->devices();
    const QString removedId = devices.isEmpty() ? QStringLiteral("none") : devices.constFirst().deviceId;
    const ServiceConfig removed = config->withoutDevice(removedId);
    check(ServiceConfigProbe::document(*config).dump() == written);
    QList<LinkedDevice> expected;
    for (const LinkedDevice &device : devices) {
        if (device.deviceId != removedId)
            expected.append(device);
    }
    const QList<LinkedDevice> left = removed.devices();
    check(left.size() == expected.size());
    for (qsizetype i = 0; i < left.size(); ++i)
        check(left.at(i).deviceId == expected.at(i).deviceId && left.at(i).lastSeen == expected.at(i).lastSeen);
    return 0;
}
