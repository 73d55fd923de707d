/*
 * Checks signatures through OsslsigncodeVerifier with a fixed root bundle and default limits.
 */
#include "signatureverifier.h"

std::unique_ptr<SignatureVerifier> SignatureVerifier::createForPlatform()
{
    return std::make_unique<OsslsigncodeVerifier>(QStringLiteral("/etc/ssl/certs/ca-certificates.crt"));
}
