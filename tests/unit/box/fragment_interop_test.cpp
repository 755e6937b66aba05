/*
 * Reads whole fixture files and splits them into top-level boxes by their declared sizes. Every
 * movie fragment and segment index box is read and must write back byte for byte. The test also
 * checks whether any sample's composition offset is negative, matching the case's flag. When a
 * file has an index, each of its references must give the size of one fragment, counted as the
 * 'moof' plus the 'mdat' that follows it.
 */
#include "../../support/boxtest.h"

#include <cmaf/box/isobmff/moviefragmentbox.h>
#include <cmaf/box/isobmff/segmentindexbox.h>
#include <qv/common/io/bytearraystream.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <vector>

// Fragmented MP4 files written by ffmpeg (tests/data/make_fixtures.sh): every
// 'moof' and 'sidx' is read with our boxes and must be written back byte for
// byte.

namespace {

using namespace cmaf::box::isobmff;
using testing_support::ByteVector;
using testing_support::WriteToBytes;

// A missing or unreadable file yields an empty vector, which the test turns into a failure.
ByteVector ReadFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

struct TopLevelBox {
    BoxHeader header;
    std::span<const uint8_t> bytes;
};

// The top-level boxes of a file, each with its whole bytes.
std::vector<TopLevelBox> TopLevelBoxes(const ByteVector& file)
{
    std::vector<TopLevelBox> boxes;
    uint64_t offset = 0;
    while (offset < file.size()) {
        qv::common::io::ByteArrayInputStream stream(file.data() + offset, file.size() - offset);
        const BoxHeader header = ReadBoxHeader(stream);
        // A box that runs to the end takes the rest of the file; otherwise its declared size is
        // used.
        const uint64_t size = header.RunsToEnd() ? file.size() - offset : header.declaredSize;
        // Rejects sizes below the header length, which would stop the offset from moving forward,
        // and sizes past the file end; the loop stops at the first such box.
        if (size < header.headerBytes || size > file.size() - offset) {
            ADD_FAILURE() << "box at " << offset << " does not fit the file";
            break;
        }
        boxes.push_back({header, std::span<const uint8_t>(file.data() + offset, size)});
        offset += size;
    }
    return boxes;
}

template <class T>
T ReadAndExpectSameBytes(const TopLevelBox& box)
{
    // The stream covers only this box, so the position check proves the reader used all of its
    // bytes.
    qv::common::io::ByteArrayInputStream stream(box.bytes.data(), box.bytes.size());
    const T read = cmaf::box::isobmff::ReadSingleBox<T>(stream);
    EXPECT_EQ(stream.GetPosition(), box.bytes.size());
    EXPECT_EQ(WriteToBytes(read), ByteVector(box.bytes.begin(), box.bytes.end()));
    return read;
}

struct FixtureCase {
    const char* file;
    bool hasIndex;
    bool signedOffsets;
};

class FragmentInterop : public testing::TestWithParam<FixtureCase> {};

TEST_P(FragmentInterop, EveryFragmentAndIndexIsWrittenBackByteForByte)
{
    const ByteVector file = ReadFile(std::filesystem::path(BOXLOOM_TEST_DATA_DIR) / GetParam().file);
    ASSERT_FALSE(file.empty()) << GetParam().file;

    std::vector<MovieFragmentBox> fragments;
    std::vector<uint64_t> fragmentSizes;  // 'moof' plus the 'mdat' after it
    std::vector<SegmentIndexBox> indexes;
    for (const TopLevelBox& box : TopLevelBoxes(file)) {
        if (box.header.type == BoxType::moof) {
            fragments.push_back(ReadAndExpectSameBytes<MovieFragmentBox>(box));
            EXPECT_TRUE(fragments.back().GetTrackFragmentBox().GetUnknownBoxes().empty());
            fragmentSizes.push_back(box.bytes.size());
        } else if (box.header.type == BoxType::sidx) {
            indexes.push_back(ReadAndExpectSameBytes<SegmentIndexBox>(box));
        } else if (box.header.type == BoxType::mdat && !fragmentSizes.empty()) {
            fragmentSizes.back() += box.bytes.size();
        }
    }
    EXPECT_GE(fragments.size(), 2u);

    bool negativeOffset = false;
    for (const MovieFragmentBox& fragment : fragments) {
        for (const auto& sample : fragment.GetTrackFragmentBox().GetTrackRunBox().GetSamples()) {
            // A single negative offset in any fragment marks the file as having signed offsets.
            negativeOffset = negativeOffset || sample.sample_composition_time_offset < 0;
        }
    }
    EXPECT_EQ(negativeOffset, GetParam().signedOffsets);

    ASSERT_EQ(indexes.size(), GetParam().hasIndex ? 1u : 0u);
    if (GetParam().hasIndex) {
        // Each reference spans one fragment: the bit layout read gives its size.
        const auto& references = indexes[0].GetReferences();
        ASSERT_EQ(references.size(), fragmentSizes.size());
        for (size_t i = 0; i < references.size(); ++i) {
            // Every reference is expected to have type value 0 and to start with a stream access
            // point.
            EXPECT_EQ(references[i].GetReferenceType(), 0);
            EXPECT_EQ(references[i].GetReferencedSize(), fragmentSizes[i]);
            EXPECT_TRUE(references[i].StartsWithSAP());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, FragmentInterop,
                         testing::Values(FixtureCase{"video_cmaf_sidx.mp4", true, true},
                                         FixtureCase{"video_frag_keyframe.mp4", false, false},
                                         FixtureCase{"audio_cmaf.mp4", false, false}),
                         [](const auto& info) {
                             std::string name = info.param.file;
                             // The file name up to its first dot becomes the test name, for
                             // example video_cmaf_sidx.
                             return name.substr(0, name.find('.'));
                         });

} // namespace
