// The encryption plug-in's entry points, bound by name when it is loaded.

#include "cryptoppcbcs.h"
#include "cryptoppcenc.h"

#include <cmaf/muxer/extensionentrypoints.h>

#include <cstdint>
#include <iterator>

namespace {

using cmaf::muxer::Crypto;
using cmaf::muxer::CryptoppCbcs;
using cmaf::muxer::CryptoppCenc;

constexpr uint32_t kEncryptionFunctionsOnly = 4;
// Listed by GetSupportedCryptoScheme; the two switches below must handle every scheme added here.
constexpr uint32_t kSchemes[] = {CryptoppCenc::kScheme, CryptoppCbcs::kScheme};

} // namespace

BOXLOOM_EXTENSION_INFORMATION(kEncryptionFunctionsOnly,
                              "77f8f776-edbf-4f72-a880-01a10088ed73",
                              "BoxloomV2 Crypto Extension",
                              "crypto",
                              0,
                              0)

BOXLOOM_EXTENSION_EXPORT Crypto* CreateCryptoContext(uint32_t scheme)
{
    // Any other scheme gives nullptr, and no context is made.
    switch (scheme) {
    case CryptoppCenc::kScheme:
        return new CryptoppCenc();
    case CryptoppCbcs::kScheme:
        return new CryptoppCbcs();
    default:
        return nullptr;
    }
}

// Each context is deleted as the class that was made, its destructor not
// being virtual.
BOXLOOM_EXTENSION_EXPORT void DestroyCryptoContext(Crypto* context)
{
    // A null context is ignored.
    if (context == nullptr) {
        return;
    }
    // Release runs on the live object, before its scheme is read and it is deleted.
    context->Release();
    switch (context->GetScheme()) {
    case CryptoppCenc::kScheme:
        delete static_cast<CryptoppCenc*>(context);
        break;
    case CryptoppCbcs::kScheme:
        delete static_cast<CryptoppCbcs*>(context);
        break;
    // A context of any other scheme is released but not deleted.
    default:
        break;
    }
}

// The count follows the size of kSchemes, so it stays right when schemes are added.
BOXLOOM_EXTENSION_EXPORT void GetSupportedCryptoScheme(const uint32_t** schemes, uint32_t* count)
{
    *schemes = kSchemes;
    *count = static_cast<uint32_t>(std::size(kSchemes));
}
