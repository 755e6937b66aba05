/*
 * Checks the encryption plug-in two ways: by opening its shared library directly and by loading it
 * by name into the registry through the fixture. The direct tests bind exported functions with
 * dlsym. They check the identity values, the list of schemes, and that only the two listed schemes
 * give contexts. The registry test checks each context's scheme and direction.
 */
#include "cloakmodfixture.h"

#include <cmaf/common/types.h>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using cmaf::common::Fourcc;
using cmaf::muxer::Crypto;
using namespace crypto_testing;

// The plug-in's own entry points, bound as the registry binds them.
class CloakmodExports : public testing::Test {
protected:
    template <class F>
    F* Bind(const char* name)
    {
        // Looks the name up in this fixture's module. A missing symbol is reported as a failure
        // while the test keeps running.
        void* symbol = dlsym(module_, name);
        EXPECT_NE(symbol, nullptr) << name;
        return reinterpret_cast<F*>(symbol);
    }

    // Each test opens the module again. RTLD_NOW resolves every symbol at open time, so unresolved
    // dependencies show up as a null handle; RTLD_LOCAL keeps its symbols out of global lookup.
    void* module_ = dlopen(CLOAKMOD_PATH, RTLD_NOW | RTLD_LOCAL);
};

TEST_F(CloakmodExports, NameTheEncryptionPlugIn)
{
    ASSERT_NE(module_, nullptr) << dlerror();
    EXPECT_EQ(Bind<uint32_t()>("GetExtensionTypeFlags")(), 4u);
    EXPECT_EQ(std::string(Bind<const char*()>("GetExtensionIdentifier")()), "77f8f776-edbf-4f72-a880-01a10088ed73");
    EXPECT_EQ(std::string(Bind<const char*()>("GetExtensionDisplayName")()), "BoxloomV2 Crypto Extension");
    EXPECT_EQ(std::string(Bind<const char*()>("GetExtensionSimpleName")()), "crypto");
    EXPECT_EQ(Bind<uint64_t()>("GetExtensionVersion")(), 0u);
    EXPECT_EQ(Bind<uint64_t()>("GetMinBoxloomVersion")(), 0u);
}

TEST_F(CloakmodExports, ListCencThenCbcs)
{
    ASSERT_NE(module_, nullptr) << dlerror();
    const uint32_t* schemes = nullptr;
    uint32_t count = 0;
    // The plug-in fills in a pointer to its own array and the array's length; the caller only
    // reads them.
    Bind<void(const uint32_t**, uint32_t*)>("GetSupportedCryptoScheme")(&schemes, &count);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(schemes[0], Fourcc("cenc"));
    EXPECT_EQ(schemes[1], Fourcc("cbcs"));
}

TEST_F(CloakmodExports, MakeContextsOfTheTwoSchemesOnly)
{
    ASSERT_NE(module_, nullptr) << dlerror();
    auto* create = Bind<Crypto*(uint32_t)>("CreateCryptoContext");
    auto* destroy = Bind<void(Crypto*)>("DestroyCryptoContext");
    for (const uint32_t scheme : {kCenc, kCbcs}) {
        Crypto* context = create(scheme);
        ASSERT_NE(context, nullptr) << scheme;
        EXPECT_EQ(context->GetScheme(), scheme);
        destroy(context);
    }
    // A different scheme code, an uppercase spelling and zero all give no context.
    for (const uint32_t refused : {Fourcc("cbc1"), Fourcc("cens"), Fourcc("CENC"), Fourcc("sbcc"), 0u}) {
        EXPECT_EQ(create(refused), nullptr) << refused;
    }
}

TEST(CloakmodLoading, ByNameServesCencAndCbcsInBothDirections)
{
    for (const uint32_t scheme : {kCenc, kCbcs}) {
        for (const bool encrypt : {true, false}) {
            // MakeContext loads the plug-in into the registry once, then asks the registry for a
            // context in the chosen direction.
            const CryptoPtr context = MakeContext(Settings(scheme, kNistKey, kNistCbcIV), encrypt);
            ASSERT_TRUE(context);
            EXPECT_EQ(context->GetScheme(), scheme);
            EXPECT_EQ(context->IsEncrypting(), encrypt);
            EXPECT_EQ(context->IsDecrypting(), !encrypt);
        }
    }
    // The registry refuses the same schemes the plug-in refuses, giving an empty pointer.
    EXPECT_FALSE(MakeContext(Settings(Fourcc("cbc1"), kNistKey, kNistCbcIV), true));
    EXPECT_FALSE(MakeContext(Settings(Fourcc("cens"), kNistKey, kNistCbcIV), true));
}

} // namespace
