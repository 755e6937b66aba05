/*
 * Unit tests for the muxer's builder, for how AddTrack names, numbers and registers tracks, and
 * for where tracks write their files. They also check that unsafe, colliding, overlong or
 * unwritable output paths are refused at track Build or at AddTrack, leaving the disk untouched.
 * Helpers build tracks against one shared pair of codec data and reach a track's implementation by
 * dynamic_cast. Other helpers list a directory's paths and contents, so a before/after comparison
 * proves nothing changed. A refusal check runs either in this process or in a child process
 * dropped to an unprivileged user. Per-test temporary directories and a process-wide scratch root,
 * removed when the test environment tears down, hold every file written.
 */
#include "../../support/boxtest.h"
#include "../../support/childprocess.h"

#include <cmaf/muxer/detail/handler/io/segmenthandler.h>
#include <cmaf/muxer/detail/handler/io/sidefile.h>
#include <cmaf/muxer/detail/handler/io/trackfilehandler.h>
#include <cmaf/muxer/detail/muxingtrackimpl.h>
#include <cmaf/muxer/muxer.h>

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace cmaf::muxer;

// Output roots for the tests whose tracks write files when they close.
const std::filesystem::path& ScratchRoot()
{
    // Built once on first call; the pid suffix gives each process running this binary its own
    // root, so parallel runs do not share or remove each other's files.
    static const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("muxer_test_" + std::to_string(::getpid()));
    return root;
}

class ScratchCleanup : public testing::Environment {
public:
    // Runs once after all tests, so files that tracks write under the scratch root on Close are
    // gone even if a test failed.
    void TearDown() override { std::filesystem::remove_all(ScratchRoot()); }
};

// Called during static initialisation so the environment is registered before tests run; gtest
// owns the object, and the pointer is kept only so the call has somewhere to go.
const auto* const kScratchCleanup = testing::AddGlobalTestEnvironment(new ScratchCleanup);

// Default-constructed codec data shared by every track these tests build; BuildTrack hands out the
// audio one only for audio codecs.
VideoCodecData video;
AudioCodecData audio;

// Builds a track but does not add it; null names are left for AddTrack to fill in, as the
// unnamed-track test shows.
std::shared_ptr<MuxingTrack> BuildTrack(Muxer& muxer, const CodecInfo& codec, const char* selectionSet = nullptr,
                                        const char* switchingSet = nullptr, const char* trackName = nullptr)
{
    // Any codec whose data type is not CDT_AUDIO_DATA gets the video data.
    const void* data = codec.dataType == CodecDataType::CDT_AUDIO_DATA ? static_cast<const void*>(&audio) : &video;
    return muxer.NewTrackBuilder()
        ->SetCodec(codec)
        .SetCodecData(data)
        .SetSelectionSetName(selectionSet)
        .SetSwitchingSetName(switchingSet)
        .SetTrackName(trackName)
        .Build();
}

// Casting to a reference throws std::bad_cast when the track is of another type, so a wrong type
// fails the test instead of being dereferenced.
MuxingTrackImpl& Impl(const std::shared_ptr<MuxingTrack>& track)
{
    return dynamic_cast<MuxingTrackImpl&>(*track);
}

struct Names {
    std::string selectionSet;
    std::string switchingSet;
    std::string track;
    int32_t id;
};

// Copying the char pointers into std::string makes the later comparisons by content rather than by
// address.
Names NamesOf(const MuxingTrack& track)
{
    return {track.GetSelectionSetName(), track.GetSwitchingSetName(), track.GetTrackName(), track.GetTrackId()};
}

// Each field is checked on its own so a failure reports exactly which name or the id that differs.
void ExpectNames(const MuxingTrack& track, const Names& expected)
{
    const Names names = NamesOf(track);
    EXPECT_EQ(names.selectionSet, expected.selectionSet);
    EXPECT_EQ(names.switchingSet, expected.switchingSet);
    EXPECT_EQ(names.track, expected.track);
    EXPECT_EQ(names.id, expected.id);
}

// A muxing track of another implementation.
class ForeignTrack final : public MuxingTrack {
public:
    // Every member is a stub: only the type matters, since AddTrack must refuse a track it did not
    // make itself.
    CodecInfo GetCodec() const override { return Codec::H264; }
    int32_t GetTrackId() const override { return 0; }
    const char* GetLanguage() const override { return ""; }
    const char* GetExtraText1() const override { return ""; }
    const char* GetExtraText2() const override { return ""; }
    void Close() override {}
    bool AddFrame(const std::shared_ptr<Frame>&) override { return true; }
    bool ResendHeader() override { return true; }
    CallbackHandle AddCallback(MuxingTrackCallback) override { return nullptr; }
    void RemoveCallback(CallbackHandle) override {}
    void* GetUserData() const override { return nullptr; }
    const char* GetSelectionSetName() const override { return ""; }
    const char* GetSwitchingSetName() const override { return ""; }
    const char* GetTrackName() const override { return ""; }
};

class TemporaryDirectory {
public:
    // Named from the run's random seed and the current test's name, so each test gets its own
    // directory; the remove_all clears what an earlier run with the same seed left, and the
    // directory itself is not created here.
    TemporaryDirectory()
        : path_(std::filesystem::temp_directory_path() /
                ("muxer_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name()))
    {
        std::filesystem::remove_all(path_);
    }
    // Runs even when an ASSERT ends the test early, so a failing test does not leave files behind.
    ~TemporaryDirectory() { std::filesystem::remove_all(path_); }
    // Copies are deleted so two objects can never both remove the same directory.
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

TEST(MuxerBuilder, DefaultsAreHalfASecondTwoAndTenSecondsAnd16MiB)
{
    // A muxer from an untouched builder reports these values, is valid, and with no tracks gives
    // an empty MPD string.
    const auto muxer = Muxer::Builder()->Build();
    EXPECT_EQ(muxer->GetChunkDuration(), Seconds(0.5));
    EXPECT_EQ(muxer->GetFragmentDuration(), Seconds(2.0));
    EXPECT_EQ(muxer->GetSegmentDuration(), Seconds(10.0));
    EXPECT_EQ(muxer->GetBufferSize(), 16777216u);
    EXPECT_EQ(muxer->GetDataEntryName(), "");
    EXPECT_EQ(muxer->GetDataEntryLocation(), "");
    EXPECT_TRUE(muxer->IsValid());
    EXPECT_EQ(muxer->ToMPDString(), "");
    EXPECT_TRUE(muxer->GetTracks().empty());
}

TEST(MuxerBuilder, SettingsChainAndEveryBuildGivesAnIndependentMuxer)
{
    auto builder = Muxer::Builder();
    // Setters return the builder by reference so they chain; chunk and segment durations take a
    // plain double as well as a Seconds value.
    builder->SetChunkDuration(1.0)
        .SetFragmentDuration(Seconds(3.0))
        .SetSegmentDuration(6.0)
        .SetDataEntryName("name")
        .SetDataEntryLocation("location")
        .SetBufferSize(42);
    const auto first = builder->Build();
    // Changing the builder after the first Build leaves the first muxer at 1.0 while the second
    // gets 0.25, so built muxers do not follow later builder changes.
    builder->SetChunkDuration(Seconds(0.25));
    const auto second = builder->Build();

    EXPECT_NE(first, second);
    EXPECT_EQ(first->GetChunkDuration(), Seconds(1.0));
    EXPECT_EQ(second->GetChunkDuration(), Seconds(0.25));
    EXPECT_EQ(second->GetFragmentDuration(), Seconds(3.0));
    EXPECT_EQ(second->GetSegmentDuration(), Seconds(6.0));
    EXPECT_EQ(second->GetDataEntryName(), "name");
    EXPECT_EQ(second->GetDataEntryLocation(), "location");
    EXPECT_EQ(second->GetBufferSize(), 42u);
}

// With no names given, the selection set comes from the codec's description, the switching set is
// numbered per selection set, and the track name counts within the switching set.
TEST(MuxerAddTrack, UnnamedTracksGetTheirCodecsDescriptionAndASwitchingSetEach)
{
    const auto muxer = Muxer::Builder()->Build();
    const auto first = BuildTrack(*muxer, Codec::H264);
    const auto second = BuildTrack(*muxer, Codec::H264);
    const auto sound = BuildTrack(*muxer, Codec::AAC);
    muxer->AddTrack(first);
    muxer->AddTrack(second);
    muxer->AddTrack(sound);

    // Trace: the first H264 track takes switching set "0", the second finds "0" used and takes
    // "1"; AAC has its own selection set and starts again at "0". Each track is alone in its
    // switching set, so each gets name "0" and id 1.
    ExpectNames(*first, {"Advanced Video Coding", "0", "0", 1});
    ExpectNames(*second, {"Advanced Video Coding", "1", "0", 1});
    ExpectNames(*sound, {"Advanced Audio Coding", "0", "0", 1});
    EXPECT_EQ(muxer->GetTracks(), (std::vector<std::shared_ptr<MuxingTrack>>{first, second, sound}));
    // The track keeps a link back to the muxer it was added to, equal to the muxer's own shared
    // pointer.
    EXPECT_EQ(Impl(first).GetMuxer(), muxer);
}

TEST(MuxerAddTrack, TracksSharingASwitchingSetAreNumberedInIt)
{
    const auto muxer = Muxer::Builder()->Build();
    const auto first = BuildTrack(*muxer, Codec::H264, "video", "ladder");
    const auto second = BuildTrack(*muxer, Codec::H264, "video", "ladder");
    muxer->AddTrack(first);
    muxer->AddTrack(second);

    // Sharing a switching set, the tracks are numbered within it: names "0" and "1", ids 1 and 2.
    ExpectNames(*first, {"video", "ladder", "0", 1});
    ExpectNames(*second, {"video", "ladder", "1", 2});
}

TEST(MuxerAddTrack, ADuplicatedTrackNameIsRefusedAndNothingIsRegistered)
{
    const auto muxer = Muxer::Builder()->Build();
    const auto first = BuildTrack(*muxer, Codec::H264, "s", "w", "t");
    const auto second = BuildTrack(*muxer, Codec::H264, "s", "w", "t");
    muxer->AddTrack(first);
    // try/catch rather than EXPECT_THROW so the exact message can be compared.
    try {
        muxer->AddTrack(second);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Duplicated track name in same switching set: selection set \"s\", switching set "
                                   "\"w\" already holds a track named \"t\"; give the track another name");
    }
    // The refusal is all or nothing: the muxer still lists one track, and the second keeps id 0
    // and no muxer link.
    EXPECT_EQ(muxer->GetTracks().size(), 1u);
    EXPECT_EQ(second->GetTrackId(), 0);
    EXPECT_EQ(Impl(second).GetMuxer(), nullptr);
}

TEST(MuxerAddTrack, ANullOrForeignTrackIsRefusedBeforeAnythingChanges)
{
    const auto muxer = Muxer::Builder()->Build();
    EXPECT_QV_ERROR(muxer->AddTrack(nullptr), "Invalid track pointer");
    // A null pointer and a track of another implementation get the same message, and neither is
    // listed.
    EXPECT_QV_ERROR(muxer->AddTrack(std::make_shared<ForeignTrack>()), "Invalid track pointer");
    EXPECT_TRUE(muxer->GetTracks().empty());
}

TEST(MuxerAddTrack, WithoutRootsNoOutputIsAttached)
{
    const auto muxer = Muxer::Builder()->Build();
    const auto track = BuildTrack(*muxer, Codec::H264);
    muxer->AddTrack(track);
    // With neither a track-file root nor a segment root set, AddTrack attaches no IO handler.
    EXPECT_TRUE(Impl(track).GetIOHandlers().empty());
}

TEST(MuxerAddTrack, RootsAttachATrackFileAndASegmentDirectoryUnderTheNames)
{
    const auto muxer = Muxer::Builder()->SetTrackFileDirectory(ScratchRoot() / "out").SetSegmentDirectory(ScratchRoot() / "seg").Build();
    const auto videoTrack = BuildTrack(*muxer, Codec::H264);
    const auto soundTrack = BuildTrack(*muxer, Codec::AAC);
    muxer->AddTrack(videoTrack);
    muxer->AddTrack(soundTrack);

    // With both roots set, the track-file handler comes first and the segment handler second.
    const auto outputs = Impl(videoTrack).GetIOHandlers();
    ASSERT_EQ(outputs.size(), 2u);
    const auto* trackFile = dynamic_cast<const TrackFileHandler*>(outputs[0]);
    ASSERT_NE(trackFile, nullptr);
    // The derived path is root / selection set / switching set / track name, with extension .cmfv
    // for video and .cmfa for audio.
    EXPECT_EQ(trackFile->GetPath(), ScratchRoot() / "out/Advanced Video Coding/0/0.cmfv");
    EXPECT_NE(dynamic_cast<const SegmentHandler*>(outputs[1]), nullptr);

    // at(0) throws if the sound track got no handler, rather than reading past the end.
    const auto* soundFile = dynamic_cast<const TrackFileHandler*>(Impl(soundTrack).GetIOHandlers().at(0));
    ASSERT_NE(soundFile, nullptr);
    EXPECT_EQ(soundFile->GetPath(), ScratchRoot() / "out/Advanced Audio Coding/0/0.cmfa");
}

TEST(MuxerAddTrack, TheBuildersTrackFileComesFirst)
{
    const auto muxer = Muxer::Builder()->SetTrackFileDirectory(ScratchRoot() / "out").Build();
    const auto track = muxer->NewTrackBuilder()
                           ->SetCodec(Codec::H264)
                           .SetCodecData(&video)
                           .SetTrackFilePath(ScratchRoot() / "own/path.mp4")
                           .Build();
    muxer->AddTrack(track);

    // The path set on the track builder gives handler 0; the one derived from the muxer's root
    // follows as handler 1.
    const auto outputs = Impl(track).GetIOHandlers();
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(dynamic_cast<const TrackFileHandler&>(*outputs[0]).GetPath(), ScratchRoot() / "own/path.mp4");
    EXPECT_EQ(dynamic_cast<const TrackFileHandler&>(*outputs[1]).GetPath(),
              ScratchRoot() / "out/Advanced Video Coding/0/0.cmfv");
}

// A null field leaves that name for the muxer to choose.
struct BadName {
    const char* selectionSet;
    const char* switchingSet;
    const char* trackName;
};

// Names with a separator, a backslash, "." or "..", or a leading slash would make a path leave its
// root. They are refused only when a root turns them into paths: the rooted muxer throws and
// registers nothing, while a muxer without roots takes the same names.
TEST(MuxerAddTrack, NamesThatWouldLeaveTheirRootAreRefusedWhereTheyBecomePaths)
{
    const BadName cases[] = {
        {"../x", nullptr, nullptr}, {"a/b", nullptr, nullptr}, {nullptr, "..", nullptr},
        {nullptr, ".", nullptr},    {nullptr, nullptr, "a\\b"}, {"/abs", nullptr, nullptr},
    };
    for (const BadName& c : cases) {
        SCOPED_TRACE(testing::Message() << c.selectionSet << " " << c.switchingSet << " " << c.trackName);
        const auto rooted = Muxer::Builder()->SetSegmentDirectory(ScratchRoot() / "seg").Build();
        const auto track = BuildTrack(*rooted, Codec::H264, c.selectionSet, c.switchingSet, c.trackName);
        EXPECT_THROW(rooted->AddTrack(track), std::runtime_error);
        EXPECT_TRUE(rooted->GetTracks().empty());
        // The refused track keeps id 0, showing no number was handed out.
        EXPECT_EQ(track->GetTrackId(), 0);

        const auto unrooted = Muxer::Builder()->Build();
        unrooted->AddTrack(BuildTrack(*unrooted, Codec::H264, c.selectionSet, c.switchingSet, c.trackName));
        EXPECT_EQ(unrooted->GetTracks().size(), 1u);
    }
}

// The paths two outputs would both write, however they are spelled.
TEST(MuxerTrackFilePaths, APathAnotherTrackWritesIsRefusedAtBuild)
{
    TemporaryDirectory directory;
    const auto muxer = Muxer::Builder()->Build();
    // Each call builds a track on a muxer without roots, so only the explicit path can clash.
    const auto build = [&muxer](const std::filesystem::path& path) {
        return muxer->NewTrackBuilder()->SetCodec(Codec::H264).SetCodecData(&video).SetTrackFilePath(path).Build();
    };
    const auto first = build(directory.Path() / "a" / "track.cmfv");
    // The second spelling goes through "." and "b/.." and is lexically the same path, even though
    // "b" never exists; both are refused, and the message names the path as given.
    for (const std::filesystem::path& same :
         {directory.Path() / "a" / "track.cmfv", directory.Path() / "a" / "." / "b" / ".." / "track.cmfv"}) {
        try {
            build(same);
            ADD_FAILURE() << "built " << same;
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(same.string()), std::string::npos) << error.what();
        }
    }
    // A different file in the same folder is still free.
    EXPECT_NO_THROW(build(directory.Path() / "a" / "other.cmfv"));
    first->Close();
    // Once the first track is closed, its path can be taken again.
    EXPECT_NO_THROW(build(directory.Path() / "a" / "track.cmfv"));
}

TEST(MuxerTrackFilePaths, ATrackWhoseNamesLeadToAPathAnotherTrackWritesIsNotAdded)
{
    TemporaryDirectory directory;
    const auto muxer = Muxer::Builder()->SetTrackFileDirectory(directory.Path()).Build();
    // This track's explicit path is exactly the path the muxer's root would derive for the names
    // s, w and t.
    const auto own = muxer->NewTrackBuilder()
                         ->SetCodec(Codec::H264)
                         .SetCodecData(&video)
                         .SetTrackFilePath(directory.Path() / "s" / "w" / "t.cmfv")
                         .SetTrackName("own")
                         .Build();
    muxer->AddTrack(own);
    const auto named = BuildTrack(*muxer, Codec::H264, "s", "w", "t");
    // The name-derived path clashes with the one "own" writes, so AddTrack refuses; the track gets
    // no id and no handlers.
    EXPECT_THROW(muxer->AddTrack(named), std::runtime_error);
    EXPECT_EQ(muxer->GetTracks().size(), 1u);
    EXPECT_EQ(named->GetTrackId(), 0);
    EXPECT_TRUE(Impl(named).GetIOHandlers().empty());
}

TEST(MuxerTrackFilePaths, NamesTooLongForTheFileSystemAreRefusedWhenTheTrackIsAdded)
{
    TemporaryDirectory directory;
    // longest is sized so that its length plus that of PathFor(".cmfv") comes to 255, the longest
    // element the test treats as fitting; tooLong is one character more.
    const std::string longest(255 - SideFile::PathFor(".cmfv").native().size(), 'n');
    const std::string tooLong = longest + "n";
    {
        const auto muxer = Muxer::Builder()->SetTrackFileDirectory(directory.Path()).Build();
        const auto track = BuildTrack(*muxer, Codec::H264, "s", "w", tooLong.c_str());
        try {
            muxer->AddTrack(track);
            ADD_FAILURE() << "added";
        } catch (const std::runtime_error& error) {
            // Only the side file's name is too long: the message says which
            // file that is.
            EXPECT_NE(std::string(error.what())
                          .find(SideFile::PathFor(tooLong + ".cmfv").native() + "\" (the side file of track file \""),
                      std::string::npos)
                << error.what();
        }
        EXPECT_TRUE(muxer->GetTracks().empty());
        // The refusal makes no directory, not even the muxer's root.
        EXPECT_FALSE(std::filesystem::exists(directory.Path()));
    }
    {
        // Every element of the root fits, the whole does not: refused as
        // soon as the muxer is built.
        std::filesystem::path deep = directory.Path();
        // Each element is 250 characters, so 17 of them add more than 4250 characters to the
        // directory's path.
        for (int level = 0; level < 17; ++level) {
            deep /= std::string(250, 'p');
        }
        try {
            Muxer::Builder()->SetSegmentDirectory(deep).Build();
            ADD_FAILURE() << "built";
        } catch (const std::runtime_error& error) {
            // The message carries at least part of the offending path.
            EXPECT_NE(std::string(error.what()).find(std::string(100, 'p')), std::string::npos) << error.what();
        }
        EXPECT_FALSE(std::filesystem::exists(directory.Path()));
    }
    const auto muxer = Muxer::Builder()->SetTrackFileDirectory(directory.Path()).Build();
    // The one-shorter name is accepted through the names.
    EXPECT_NO_THROW(muxer->AddTrack(BuildTrack(*muxer, Codec::H264, "s", "w", longest.c_str())));
    const auto builder = muxer->NewTrackBuilder();
    builder->SetCodec(Codec::H264).SetCodecData(&video).SetTrackFilePath(directory.Path() / (tooLong + ".cmfv"));
    // As an explicit path, the too-long name is refused at track Build, before any AddTrack.
    EXPECT_THROW(builder->Build(), std::runtime_error);
}

// Every path under the directory, each file with its bytes.
std::vector<std::string> Listing(const std::filesystem::path& directory)
{
    std::vector<std::string> listing;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
        std::string line = entry.path().lexically_relative(directory).string();
        if (entry.is_regular_file()) {
            std::ifstream file(entry.path());
            line += ": " + std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
        listing.push_back(line);
    }
    std::sort(listing.begin(), listing.end());
    return listing;
}

// What stands where a track file would go, made under the test's directory:
// a track file path whose place it is (the muxer's too, for the names s, w
// and t under that directory as its root, where it can be such a path).
struct UnwritablePath {
    const char* name;
    std::function<std::filesystem::path(const std::filesystem::path&)> place;
    const char* prefix;
    // The system's reason, or ours where it gives none.
    std::string reason;
    bool derived = true;
    // Root writes there all the same: run by root, the case runs as the
    // unprivileged user nobody.
    bool onlyNonRoot = false;
};

// Makes the folders s/w but not the file, and returns the path a muxer rooted at directory derives
// for the names s, w and t.
std::filesystem::path TrackPlace(const std::filesystem::path& directory)
{
    std::filesystem::create_directories(directory / "s" / "w");
    return directory / "s" / "w" / "t.cmfv";
}

// What act raises as std::runtime_error, nothing when it raises nothing.
std::optional<std::string> RefusalOf(const std::function<void()>& act)
{
    try {
        act();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return std::nullopt;
}

// The same, act run in a process of its own as the user nobody, for
// refusals that privilege would pass; nothing when act cannot run so.
std::optional<std::optional<std::string>> RefusalAsNobody(const std::function<void()>& act)
{
    // Groups and the group id are dropped before the user id, because once the user id is no
    // longer privileged the process can change neither.
    constexpr uid_t kNobody = 65534;
    // The child's returned string is what the parent reads back through Report and compares below.
    testing_support::ChildProcess child([&act]() -> std::string {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0) {
            return "privileges kept";
        }
        const std::optional<std::string> refusal = RefusalOf(act);
        // A refusal is sent as "refused: " followed by the message, so the parent can tell it from
        // "taken".
        return refusal ? "refused: " + *refusal : "taken";
    });
    const std::string report = child.Report();
    if (report == "privileges kept") {
        return std::nullopt;
    }
    // Any other report, such as one from a child that failed another way, is flagged here.
    EXPECT_TRUE(report == "taken" || report.starts_with("refused: ")) << report;
    // Strips the nine-character "refused: " prefix. The outer optional is empty only when
    // privileges could not be dropped; the inner one is empty when act raised nothing.
    return report.starts_with("refused: ") ? std::optional<std::string>(report.substr(9)) : std::nullopt;
}

class UnwritableTrackFilePath : public testing::TestWithParam<UnwritablePath> {};

// Refused where the path is first known, naming the path and the reason,
// and the check leaves nothing behind.
TEST_P(UnwritableTrackFilePath, IsRefusedAtBuildOrAddTrack)
{
    const UnwritablePath& c = GetParam();
    // The child process is used only when the case needs an unprivileged writer and the test runs
    // as root.
    const bool asNobody = c.onlyNonRoot && ::geteuid() == 0;
    TemporaryDirectory directory;
    // TemporaryDirectory does not create its path, and place needs it to exist.
    std::filesystem::create_directories(directory.Path());
    const std::filesystem::path path = c.place(directory.Path());
    if (asNobody) {
        // nobody may build a muxer rooted there.
        std::filesystem::permissions(directory.Path(), std::filesystem::perms::all);
    }
    // Taken after the obstacle is made, so only what the act itself does can change the listing.
    const std::vector<std::string> before = Listing(directory.Path());
    const auto expectRefused = [&](const std::function<void()>& act) {
        std::optional<std::string> refusal;
        if (asNobody) {
            const auto asUnprivileged = RefusalAsNobody(act);
            if (!asUnprivileged) {
                // Marks the test skipped and leaves this lambda without checking the refusal.
                GTEST_SKIP() << "this root cannot run as nobody";
            }
            refusal = *asUnprivileged;
        } else {
            refusal = RefusalOf(act);
        }
        if (!refusal) {
            ADD_FAILURE() << "no error";
        } else {
            // The message must start with the case's prefix, quote the path, and contain the
            // reason; an empty reason matches any message.
            EXPECT_TRUE(refusal->starts_with(c.prefix)) << *refusal;
            EXPECT_NE(refusal->find("\"" + path.string() + "\""), std::string::npos) << *refusal;
            EXPECT_NE(refusal->find(c.reason), std::string::npos) << *refusal;
        }
        // The check must leave the directory exactly as it was, whether or not the refusal came.
        EXPECT_EQ(Listing(directory.Path()), before);
    };
    // First route: the path set explicitly on a track of a muxer without roots, refused at track
    // Build.
    expectRefused([&] {
        Muxer::Builder()
            ->Build()
            ->NewTrackBuilder()
            ->SetCodec(Codec::H264)
            .SetCodecData(&video)
            .SetTrackFilePath(path)
            .Build();
    });
    // Second route: a muxer rooted at the test's directory derives the same path from the names.
    // If AddTrack throws, nothing may be listed; the rethrow lets expectRefused see the refusal. A
    // throw from the muxer's own Build never reaches this catch and counts as a refusal too.
    if (c.derived) {
        expectRefused([&] {
            const auto rooted = Muxer::Builder()->SetTrackFileDirectory(directory.Path()).Build();
            const auto track = BuildTrack(*rooted, Codec::H264, "s", "w", "t");
            try {
                rooted->AddTrack(track);
            } catch (...) {
                EXPECT_TRUE(rooted->GetTracks().empty());
                throw;
            }
        });
    }
}

// The last argument names each instance after its case, so a failure shows which obstacle was
// used.
INSTANTIATE_TEST_SUITE_P(
    Places, UnwritableTrackFilePath,
    testing::Values(UnwritablePath{"Directory",
                                   [](const std::filesystem::path& directory) {
                                       const auto path = TrackPlace(directory);
                                       // A directory stands exactly where the track file would go.
                                       std::filesystem::create_directory(path);
                                       return path;
                                   },
                                   "Output path is not writable", "Is a directory"},
                    // Writing through a device would act on it; renaming onto one would
                    // replace the node.
                    UnwritablePath{"Device",
                                   [](const std::filesystem::path& directory) {
                                       const auto path = TrackPlace(directory);
                                       // A link at the track file's place points at a device.
                                       std::filesystem::create_symlink("/dev/full", path);
                                       return path;
                                   },
                                   "Output path is not writable", "a device, not a regular file"},
                    UnwritablePath{"DevFull",
                                   [](const std::filesystem::path&) { return std::filesystem::path("/dev/full"); },
                                   "Output path is not writable", "a device, not a regular file", false},
                    // Opening a FIFO to write waits for a reader.
                    UnwritablePath{"Fifo",
                                   [](const std::filesystem::path& directory) {
                                       const auto path = TrackPlace(directory);
                                       // mkfifo returns 0 on success; a failure fails the case
                                       // here rather than later.
                                       EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
                                       return path;
                                   },
                                   "Output path is not writable", "a FIFO or socket, not a regular file"},
                    UnwritablePath{"SideFileADirectory",
                                   [](const std::filesystem::path& directory) {
                                       const auto path = TrackPlace(directory);
                                       // The track file's place is free, but its side file's place
                                       // holds a directory.
                                       std::filesystem::create_directory(SideFile::PathFor(path));
                                       return path;
                                   },
                                   "Output path is not writable", ".mdat\": Is a directory (output"},
                    // The side file is never written through a link.
                    UnwritablePath{"SideFileALink",
                                   [](const std::filesystem::path& directory) {
                                       const auto path = TrackPlace(directory);
                                       // The link's target is a real regular file, so any write
                                       // through the link would show in the listing.
                                       std::ofstream(directory / "kept") << "a file of the host's";
                                       std::filesystem::create_symlink(directory / "kept", SideFile::PathFor(path));
                                       return path;
                                   },
                                   "Output path is not writable", ".mdat\": a symbolic link, not a regular file"},
                    // Made as a folder "t.cmfv/", the file would go inside it.
                    UnwritablePath{"TrailingSlash",
                                   [](const std::filesystem::path& directory) {
                                       // Appending "/" to the string form gives the path a
                                       // trailing separator; no name can produce one, so derived
                                       // is false.
                                       return std::filesystem::path(TrackPlace(directory).string() + "/");
                                   },
                                   "Output path is not writable", "names a folder", false},
                    // Followed to where it leads, whose folder cannot be made.
                    UnwritablePath{"DanglingLink",
                                   [](const std::filesystem::path& directory) {
                                       const auto path = TrackPlace(directory);
                                       // The link points into a folder the test never makes, with
                                       // the pid to keep it unique; prefix and reason are left
                                       // loose.
                                       std::filesystem::create_symlink(
                                           "/proc/boxloom-missing-" + std::to_string(::getpid()) + "/t.cmfv", path);
                                       return path;
                                   },
                                   "Output path ", ""},
                    UnwritablePath{"ParentAFile",
                                   [](const std::filesystem::path& directory) {
                                       // "s" is made as a regular file, so the folder s/w can
                                       // never be made under it.
                                       std::ofstream(directory / "s") << "a file";
                                       return directory / "s" / "w" / "t.cmfv";
                                   },
                                   "Output path cannot be created", "/s\" is not a directory"},
                    UnwritablePath{"ReadOnlyDirectory",
                                   [](const std::filesystem::path& directory) {
                                       const auto path = TrackPlace(directory);
                                       // The owner keeps read and execute but loses write, so
                                       // nothing can be created in s/w; root would pass that,
                                       // hence the case runs only without privilege.
                                       std::filesystem::permissions(path.parent_path(),
                                                                    std::filesystem::perms::owner_read |
                                                                        std::filesystem::perms::owner_exec);
                                       return path;
                                   },
                                   "Output path is not writable", "Permission denied", true, true},
                    // In a folder anyone may write in, as /tmp.
                    UnwritablePath{"ReadOnlyFile",
                                   [](const std::filesystem::path& directory) {
                                       const auto path = TrackPlace(directory);
                                       // The folder is made writable by everyone first, so only
                                       // the file's own read-only mode can cause the refusal.
                                       std::filesystem::permissions(path.parent_path(), std::filesystem::perms::all);
                                       std::ofstream(path) << "a file of the host's";
                                       std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                                                              std::filesystem::perms::group_read |
                                                                              std::filesystem::perms::others_read);
                                       return path;
                                   },
                                   "Output path is not writable", "Permission denied", true, true},
                    // Neither may root write there (others are refused sooner, as
                    // the directory's permissions show); the muxer refuses such a
                    // root at its own Build.
                    UnwritablePath{"InAVirtualFileSystem",
                                   [](const std::filesystem::path&) { return std::filesystem::path("/proc/t.cmfv"); },
                                   "Output path is not writable", "", false},
                    UnwritablePath{"UnderAVirtualFileSystem",
                                   [](const std::filesystem::path&) {
                                       // A pid-named folder under /proc that the test never makes,
                                       // so creating its folder is what fails.
                                       return std::filesystem::path("/proc/boxloom-" + std::to_string(::getpid())) /
                                              "t.cmfv";
                                   },
                                   "Output path ", "", false}),
    [](const testing::TestParamInfo<UnwritablePath>& info) { return std::string(info.param.name); });

// A path whose directories are still to be made is taken and the check
// makes none of them; a track file and a side file an earlier run left are
// neither emptied nor removed, and a track that takes no frame leaves them.
TEST(MuxerTrackFilePaths, APathStillToBeMadeOrAnEarlierRunsFilesAreTakenAndLeftAsTheyWere)
{
    TemporaryDirectory directory;
    // The earlier run's track file and side file stand at the place the names s, w and t derive.
    const std::filesystem::path earlier = TrackPlace(directory.Path());
    std::ofstream(earlier) << "earlier track file";
    std::ofstream(SideFile::PathFor(earlier)) << "earlier side file";
    // A third file at the track path plus ".mdat" belongs to neither track and must also stay
    // untouched.
    std::ofstream(std::filesystem::path(earlier) += ".mdat") << "a file of the host's";
    const std::vector<std::string> before = Listing(directory.Path());

    const auto muxer = Muxer::Builder()->SetTrackFileDirectory(directory.Path() / "root").Build();
    // One track takes the earlier run's path and one a path under folders that do not exist yet;
    // the third, added by names, falls under a root that does not exist either.
    for (const std::filesystem::path& path : {earlier, directory.Path() / "new" / "deeper" / "t.cmfv"}) {
        muxer->AddTrack(
            muxer->NewTrackBuilder()->SetCodec(Codec::H264).SetCodecData(&video).SetTrackFilePath(path).Build());
    }
    muxer->AddTrack(BuildTrack(*muxer, Codec::H264, "s", "w", "t"));
    EXPECT_EQ(muxer->GetTracks().size(), 3u);
    // Adding three tracks makes no folder and changes no file.
    EXPECT_EQ(Listing(directory.Path()), before);
    muxer->Close();
    // Closing tracks that took no frame leaves the earlier files as they were and makes nothing.
    EXPECT_EQ(Listing(directory.Path()), before);
}

// The events a watcher of the paths was given, nothing when none came.
std::vector<uint32_t> EventsSeen(int watcher)
{
    // The watcher is non-blocking, so read returns -1 once the queue is empty and the loop ends.
    std::vector<uint32_t> events;
    // Aligned for inotify_event so each event can be read in place from the buffer.
    alignas(inotify_event) char buffer[4096];
    for (ssize_t count; (count = ::read(watcher, buffer, sizeof(buffer))) > 0;) {
        for (ssize_t at = 0; at < count;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            events.push_back(event->mask);
            // Each event is its fixed header followed by len bytes of name, so the next event
            // starts that far on.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return events;
}

// Building tracks judges an existing track file, a folder still to be made
// and the muxer's root without opening or making anything there: a watcher
// of the file and of its folder sees no event until the file is written.
TEST(MuxerTrackFilePaths, BuildTouchesNothingAWatcherSees)
{
    TemporaryDirectory directory;
    const std::filesystem::path existing = TrackPlace(directory.Path());
    std::ofstream(existing) << "earlier track file";
    // IN_NONBLOCK is what lets EventsSeen return when no event is queued.
    const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watcher, 0);
    // Both the file and its folder are watched; IN_ALL_EVENTS includes opens and reads, so even
    // opening the file to inspect it would show.
    for (const std::filesystem::path& watched : {existing, existing.parent_path()}) {
        ASSERT_GE(::inotify_add_watch(watcher, watched.c_str(), IN_ALL_EVENTS), 0) << watched;
    }

    const auto muxer = Muxer::Builder()->SetTrackFileDirectory(existing.parent_path() / "root").Build();
    for (const std::filesystem::path& path : {existing, existing.parent_path() / "new" / "t.cmfv"}) {
        muxer->AddTrack(
            muxer->NewTrackBuilder()->SetCodec(Codec::H264).SetCodecData(&video).SetTrackFilePath(path).Build());
    }
    muxer->AddTrack(BuildTrack(*muxer, Codec::H264, "s", "w", "t"));
    // No event at all: the checks at AddTrack neither opened the file nor created anything in its
    // folder.
    EXPECT_EQ(EventsSeen(watcher), std::vector<uint32_t>());

    std::ofstream(existing, std::ios::app) << " written";
    // Appending to the file does produce events, showing the watcher works and the empty result
    // above means something.
    EXPECT_NE(EventsSeen(watcher), std::vector<uint32_t>());
    ::close(watcher);
}

// A first frame the media handler refuses leaves no file behind: no empty
// track file, side file or segment header.
TEST(MuxerOutputs, ATrackWhoseFirstFrameIsRefusedLeavesNoFiles)
{
    TemporaryDirectory directory;
    const auto muxer = Muxer::Builder()
                           ->SetTrackFileDirectory(directory.Path() / "files")
                           .SetSegmentDirectory(directory.Path() / "segments")
                           .Build();
    const auto track = BuildTrack(*muxer, Codec::H264);
    muxer->AddTrack(track);
    // Bytes the H264 handler refuses, as the throw from AddFrame checks.
    const uint8_t garbage[] = {0, 0, 0, 1, 0x1F, 0xFF, 0xFF, 0xFF};
    const auto frame = Frame::GetInstance();
    frame->SetData(garbage, sizeof(garbage));
    frame->SetKeyFrame(true);
    EXPECT_ANY_THROW(track->AddFrame(frame));
    muxer->Close();
    // Not even the roots were made: outputs create nothing until a frame is taken.
    EXPECT_FALSE(std::filesystem::exists(directory.Path()));
}

TEST(MuxerClose, ClosesEveryTrackAndKeepsThemListed)
{
    TemporaryDirectory directory;
    const auto muxer = Muxer::Builder()->SetTrackFileDirectory(directory.Path()).Build();
    const auto track = BuildTrack(*muxer, Codec::H264);
    muxer->AddTrack(track);
    muxer->Close();

    // Close releases every handler of the track, while the muxer still lists it.
    EXPECT_TRUE(Impl(track).GetIOHandlers().empty());
    EXPECT_EQ(muxer->GetTracks().size(), 1u);
}

TEST(MuxerLifetime, ATrackThatOutlivesItsMuxerCannotTakeFrames)
{
    auto muxer = Muxer::Builder()->Build();
    const auto track = BuildTrack(*muxer, Codec::H264);
    muxer->AddTrack(track);
    // Dropping the test's only muxer pointer ends the muxer; as the next check shows, the track's
    // link back does not keep it alive.
    muxer.reset();
    // A frame sent afterwards is refused with a message naming the missing muxer.
    EXPECT_QV_ERROR_STARTS(track->AddFrame(Frame::GetInstance()), "Muxer not available: ");
}

} // namespace
