/*
 * Matches a refusal code against the protocol's constants that the user can act on; any other code
 * gives false.
 */
#include "tunnelservice.h"

#include "protocol/tunnelprotocol.h"

bool TunnelService::isUserFacingRefusal(const QString &code)
{
    using namespace TunnelProtocol;
    return code == Code::unavailable || code == Code::notPermitted || code == Code::needsAmneziaWg || code == Code::serverUnreachable
        || code == Code::dnsUnavailable;
}
