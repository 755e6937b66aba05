#include <cmaf/box/isobmff/hintmediaheaderbox.h>
#include <cmaf/box/isobmff/mediaheader.h>
#include <cmaf/box/isobmff/nullmediaheaderbox.h>
#include <cmaf/box/isobmff/sample/sampleentry.h>
#include <cmaf/box/isobmff/soundmediaheaderbox.h>
#include <cmaf/box/isobmff/subtitlemediaheaderbox.h>
#include <cmaf/box/isobmff/videomediaheaderbox.h>
#include <cmaf/common/types.h>
#include <cmaf/muxer/detail/extensionmanager.h>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <typeindex>
#include <typeinfo>

namespace {

using namespace cmaf::box::isobmff;
using cmaf::common::Fourcc;
using cmaf::muxer::ExtensionInfo;
using cmaf::muxer::ExtensionManager;
using cmaf::muxer::MediaHeaderFunctions;

ExtensionManager& Registry()
{
    return *ExtensionManager::GetInstance();
}

// A sample entry with no fields of its own beyond the common ones.
class PlainEntry : public SampleEntry {
public:
    PlainEntry(uint32_t type, uint32_t size) : SampleEntry(static_cast<BoxType>(type), size) {}
    void SetProtectedType() override {}
};

SampleEntry* CreateFirstEntry(uint32_t type, uint32_t size)
{
    return type == Fourcc("xen1") || type == Fourcc("xrp1") ? new PlainEntry(type, size) : nullptr;
}

SampleEntry* CreateReplacingEntry(uint32_t, uint32_t size)
{
    return new PlainEntry(Fourcc("xrp2"), size);
}

// A provider of media header boxes that counts what it creates and destroys.
int created = 0;
int destroyed = 0;
constexpr std::array<uint32_t, 2> kTestHeaderTypes{Fourcc("xmhd"), Fourcc("vmhd")};

void ListTestHeaders(const uint32_t** types, uint32_t* count)
{
    *types = kTestHeaderTypes.data();
    *count = kTestHeaderTypes.size();
}

MediaHeader* CreateTestHeader(uint32_t type, uint32_t size)
{
    ++created;
    return new MediaHeader(static_cast<BoxType>(type), size);
}

void DestroyTestHeader(MediaHeader* header)
{
    ++destroyed;
    delete header;
}

class ExtensionManagerTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Registry().RegisterMediaHeaderTypes({&ListTestHeaders, &CreateTestHeader, &DestroyTestHeader});
    }

    void SetUp() override
    {
        created = 0;
        destroyed = 0;
    }
};

TEST_F(ExtensionManagerTest, IsOneRegistryForTheProcess)
{
    EXPECT_NE(ExtensionManager::GetInstance(), nullptr);
    EXPECT_EQ(ExtensionManager::GetInstance(), ExtensionManager::GetInstance());
}

TEST_F(ExtensionManagerTest, CreatesTheBuiltInMediaHeadersUnread)
{
    struct Case {
        uint32_t code;
        std::type_index type;
    };
    const Case cases[] = {
        {Fourcc("hmhd"), typeid(HintMediaHeaderBox)},  {Fourcc("nmhd"), typeid(NullMediaHeaderBox)},
        {Fourcc("smhd"), typeid(SoundMediaHeaderBox)}, {Fourcc("sthd"), typeid(SubtitleMediaHeaderBox)},
        {Fourcc("vmhd"), typeid(VideoMediaHeaderBox)},
    };
    for (const Case& test : cases) {
        const uint32_t code = test.code;
        SCOPED_TRACE(code);
        const std::shared_ptr<MediaHeader> header = Registry().CreateMediaTypeHeaderFromType(code, 20);
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(std::type_index(typeid(*header)), test.type);
        EXPECT_EQ(static_cast<uint32_t>(header->GetType()), code);
        EXPECT_EQ(header->GetDeclaredSize(), 20u);
        EXPECT_EQ(header->GetFlags(), 0u);
    }
    EXPECT_EQ(created, 0) << "a later provider never replaces a built-in media header";
}

TEST_F(ExtensionManagerTest, UnregisteredCodesCreateNothing)
{
    EXPECT_EQ(Registry().CreateMediaTypeHeaderFromType(Fourcc("none"), 12), nullptr);
    EXPECT_EQ(Registry().CreateSampleEntryFromType(Fourcc("none"), 16), nullptr);
}

TEST_F(ExtensionManagerTest, MediaHeaderGoesBackToItsProviderOnce)
{
    std::shared_ptr<MediaHeader> header = Registry().CreateMediaTypeHeaderFromType(Fourcc("xmhd"), 12);
    ASSERT_NE(header, nullptr);
    std::shared_ptr<MediaHeader> copy = header;
    header.reset();
    EXPECT_EQ(destroyed, 0);
    copy.reset();
    EXPECT_EQ(created, 1);
    EXPECT_EQ(destroyed, 1);
}

TEST_F(ExtensionManagerTest, DestroyMediaTypeHeaderUsesTheFunctionsOfTheType)
{
    Registry().DestroyMediaTypeHeader(nullptr);
    Registry().DestroyMediaTypeHeader(new MediaHeader(static_cast<BoxType>(Fourcc("xmhd")), 12));
    EXPECT_EQ(destroyed, 1);
    Registry().DestroyMediaTypeHeader(new MediaHeader(static_cast<BoxType>(Fourcc("none")), 12));
    EXPECT_EQ(destroyed, 1);
}

TEST_F(ExtensionManagerTest, IncompleteMediaHeaderFunctionsRegisterNothing)
{
    Registry().RegisterMediaHeaderTypes({&ListTestHeaders, &CreateTestHeader, nullptr});
    static constexpr uint32_t kOther = Fourcc("ymhd");
    Registry().RegisterMediaHeaderTypes({[](const uint32_t** types, uint32_t* count) {
                                             *types = &kOther;
                                             *count = 1;
                                         },
                                         nullptr, &DestroyTestHeader});
    EXPECT_EQ(Registry().CreateMediaTypeHeaderFromType(kOther, 12), nullptr);
}

TEST_F(ExtensionManagerTest, CreatesSampleEntriesThroughTheProviderOfTheType)
{
    constexpr std::array<uint32_t, 2> types{Fourcc("xen1"), Fourcc("xen2")};
    Registry().RegisterSampleEntryTypes(ExtensionInfo{nullptr, &CreateFirstEntry}, types);

    const std::unique_ptr<SampleEntry> entry = Registry().CreateSampleEntryFromType(Fourcc("xen1"), 40);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(static_cast<uint32_t>(entry->GetType()), Fourcc("xen1"));
    EXPECT_EQ(entry->GetDeclaredSize(), 40u);
    // Registered, but the provider makes nothing of this type.
    EXPECT_EQ(Registry().CreateSampleEntryFromType(Fourcc("xen2"), 40), nullptr);
}

TEST_F(ExtensionManagerTest, LaterSampleEntryProviderReplacesTheEarlier)
{
    constexpr std::array<uint32_t, 1> types{Fourcc("xrp1")};
    Registry().RegisterSampleEntryTypes(ExtensionInfo{nullptr, &CreateFirstEntry}, types);
    Registry().RegisterSampleEntryTypes(ExtensionInfo{nullptr, &CreateReplacingEntry}, types);
    const std::unique_ptr<SampleEntry> entry = Registry().CreateSampleEntryFromType(Fourcc("xrp1"), 16);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(static_cast<uint32_t>(entry->GetType()), Fourcc("xrp2"));
}

TEST_F(ExtensionManagerTest, ProviderWithoutCreationFunctionCreatesNothing)
{
    constexpr std::array<uint32_t, 1> types{Fourcc("xnf1")};
    Registry().RegisterSampleEntryTypes(ExtensionInfo{}, types);
    EXPECT_EQ(Registry().CreateSampleEntryFromType(Fourcc("xnf1"), 16), nullptr);
}

} // namespace
