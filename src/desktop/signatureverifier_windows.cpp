/*
 * Asks Windows whether a file's signature holds and then compares the signer's name with the
 * expected publisher. The check opens a state that the name is read from and that a second call
 * closes; errors are thrown only after that. Nothing here awaits, so verify blocks its caller
 * until the answer is there.
 */
#include "signatureverifier.h"

#include "core/apperror.h"

#include <QDir>

#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <string>

namespace {

// WinVerifyTrust with the Authenticode policy: the signature must match the
// file, the chain must end at a root the machine trusts and no certificate in
// it may be revoked. The signer's display name is read from the same state.
class WinTrustVerifier : public SignatureVerifier
{
public:
    QCoro::Task<> verify(QString path, QString publisher) override
    {
        // fileInfo keeps a bare pointer into this string, so it must live until the closing call.
        const std::wstring file = QDir::toNativeSeparators(path).toStdWString();
        WINTRUST_FILE_INFO fileInfo = {};
        fileInfo.cbStruct = sizeof(fileInfo);
        fileInfo.pcwszFilePath = file.c_str();

        WINTRUST_DATA data = {};
        data.cbStruct = sizeof(data);
        data.dwUIChoice = WTD_UI_NONE;
        data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
        data.dwUnionChoice = WTD_CHOICE_FILE;
        data.pFile = &fileInfo;
        data.dwStateAction = WTD_STATEACTION_VERIFY;
        data.dwProvFlags = WTD_SAFER_FLAG;

        GUID policy = WINTRUST_ACTION_GENERIC_VERIFY_V2;
        const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &policy, &data);

        QString signer;
        if (status == ERROR_SUCCESS) {
            // These pointers belong to the verification state and are valid only until it is
            // closed, so the name is copied out first.
            CRYPT_PROVIDER_DATA *provider = WTHelperProvDataFromStateData(data.hWVTStateData);
            CRYPT_PROVIDER_SGNR *providerSigner = provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
            CRYPT_PROVIDER_CERT *leaf = providerSigner ? WTHelperGetProvCertFromChain(providerSigner, 0) : nullptr;
            if (leaf && leaf->pCert) {
                wchar_t name[512] = {};
                const DWORD length = CertGetNameStringW(leaf->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, DWORD(std::size(name)));
                // The length includes the terminating null: a two-letter name gives 3, and an
                // empty one gives 1.
                if (length > 1)
                    signer = QString::fromWCharArray(name, int(length - 1));
            }
        }
        // The state has to be closed after a failed check too, hence before either throw.
        data.dwStateAction = WTD_STATEACTION_CLOSE;
        WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &policy, &data);

        // The cast keeps the bits of a negative status: -2146762496 is shown as 0x800b0100.
        if (status != ERROR_SUCCESS)
            throw AppError::state(QStringLiteral("The installer's signature is missing or not valid (0x%1)").arg(quint32(status), 8, 16, QLatin1Char('0')));
        // A name that could not be read leaves signer empty, which does not match a non-empty
        // publisher.
        if (signer != publisher)
            throw AppError::state(QStringLiteral("The installer is signed by \"%1\", not by \"%2\"").arg(signer, publisher));
        co_return;
    }
};

} // namespace

std::unique_ptr<SignatureVerifier> SignatureVerifier::createForPlatform()
{
    return std::make_unique<WinTrustVerifier>();
}
