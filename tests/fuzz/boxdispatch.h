/*
 * Maps a four-character box type to one or more functions that read a box body from a stream whose
 * header is already consumed and return the box on the heap. Three templates make most readers:
 * ReadAs goes through the library's ReadBox for classes with a fixed kType, ReadAsTyped builds the
 * object from the header's type and size and then reads its body, and protected sample entries get
 * rewrapped. BoxReaders builds the table once, and ReadersOf scans all of it on every call,
 * keeping every match in table order. Because ReadersOf always falls back, its result is never
 * empty.
 */
#pragma once

// The one table from a box type to the reader of its class, shared by the
// fuzz targets and the regression tests of what they found. A type the
// table does not list is read through the sample entry registry when it
// names a sample entry, and otherwise as an unknown box.

#include <cmaf/box/avc/avcconfigurationbox.h>
#include <cmaf/box/avc/avcsampleentry.h>
#include <cmaf/box/boxfactory.h>
#include <cmaf/box/cenc/protectionsystemspecificheaderbox.h>
#include <cmaf/box/cenc/sampleencryptionbox.h>
#include <cmaf/box/cenc/trackencryptionbox.h>
#include <cmaf/box/dash/dasheventmessagebox.h>
#include <cmaf/box/hevc/hevcconfigurationbox.h>
#include <cmaf/box/hevc/hevcsampleentry.h>
#include <cmaf/box/isobmff/bitratebox.h>
#include <cmaf/box/isobmff/chunklargeoffsetbox.h>
#include <cmaf/box/isobmff/chunkoffsetbox.h>
#include <cmaf/box/isobmff/compactsamplesizebox.h>
#include <cmaf/box/isobmff/compositionoffsetbox.h>
#include <cmaf/box/isobmff/compositiontodecodebox.h>
#include <cmaf/box/isobmff/copyrightbox.h>
#include <cmaf/box/isobmff/dataentryurlbox.h>
#include <cmaf/box/isobmff/dataentryurnbox.h>
#include <cmaf/box/isobmff/datainformationbox.h>
#include <cmaf/box/isobmff/datareferencebox.h>
#include <cmaf/box/isobmff/degradationprioritybox.h>
#include <cmaf/box/isobmff/editbox.h>
#include <cmaf/box/isobmff/editlistbox.h>
#include <cmaf/box/isobmff/esdbox.h>
#include <cmaf/box/isobmff/extendedlanguagebox.h>
#include <cmaf/box/isobmff/freespacebox.h>
#include <cmaf/box/isobmff/generaltypebox.h>
#include <cmaf/box/isobmff/handlerbox.h>
#include <cmaf/box/isobmff/hintmediaheaderbox.h>
#include <cmaf/box/isobmff/kindbox.h>
#include <cmaf/box/isobmff/mediabox.h>
#include <cmaf/box/isobmff/mediadatabox.h>
#include <cmaf/box/isobmff/mediaheaderbox.h>
#include <cmaf/box/isobmff/mediainformationbox.h>
#include <cmaf/box/isobmff/metabox.h>
#include <cmaf/box/isobmff/moviebox.h>
#include <cmaf/box/isobmff/movieextendsbox.h>
#include <cmaf/box/isobmff/movieextendsheaderbox.h>
#include <cmaf/box/isobmff/moviefragmentbox.h>
#include <cmaf/box/isobmff/moviefragmentheaderbox.h>
#include <cmaf/box/isobmff/movieheaderbox.h>
#include <cmaf/box/isobmff/nullmediaheaderbox.h>
#include <cmaf/box/isobmff/originalformatbox.h>
#include <cmaf/box/isobmff/paddingbitsbox.h>
#include <cmaf/box/isobmff/producerreferencetimebox.h>
#include <cmaf/box/isobmff/progressivedownloadinfobox.h>
#include <cmaf/box/isobmff/protectionschemeinformationbox.h>
#include <cmaf/box/isobmff/sampleauxiliaryinformationoffsetsbox.h>
#include <cmaf/box/isobmff/sampleauxiliaryinformationsizesbox.h>
#include <cmaf/box/isobmff/sampledependencytypebox.h>
#include <cmaf/box/isobmff/sampledescriptionbox.h>
#include <cmaf/box/isobmff/samplegroupdescriptionbox.h>
#include <cmaf/box/isobmff/samplesizebox.h>
#include <cmaf/box/isobmff/sampletablebox.h>
#include <cmaf/box/isobmff/sampletochunkbox.h>
#include <cmaf/box/isobmff/sampletogroupbox.h>
#include <cmaf/box/isobmff/schemeinformationbox.h>
#include <cmaf/box/isobmff/schemetypebox.h>
#include <cmaf/box/isobmff/segmentindexbox.h>
#include <cmaf/box/isobmff/segmenttypebox.h>
#include <cmaf/box/isobmff/shadowsyncsamplebox.h>
#include <cmaf/box/isobmff/skipbox.h>
#include <cmaf/box/isobmff/soundmediaheaderbox.h>
#include <cmaf/box/isobmff/stereovideogroupbox.h>
#include <cmaf/box/isobmff/subsampleinformationbox.h>
#include <cmaf/box/isobmff/subtitlemediaheaderbox.h>
#include <cmaf/box/isobmff/syncsamplebox.h>
#include <cmaf/box/isobmff/timetosamplebox.h>
#include <cmaf/box/isobmff/trackbox.h>
#include <cmaf/box/isobmff/trackextendsbox.h>
#include <cmaf/box/isobmff/trackfragmentbasemediadecodetimebox.h>
#include <cmaf/box/isobmff/trackfragmentbox.h>
#include <cmaf/box/isobmff/trackfragmentheaderbox.h>
#include <cmaf/box/isobmff/trackgroupbox.h>
#include <cmaf/box/isobmff/trackgrouptypebox.h>
#include <cmaf/box/isobmff/trackheaderbox.h>
#include <cmaf/box/isobmff/trackreferencebox.h>
#include <cmaf/box/isobmff/trackreferencetypebox.h>
#include <cmaf/box/isobmff/trackrunbox.h>
#include <cmaf/box/isobmff/trackselectionbox.h>
#include <cmaf/box/isobmff/unknownbox.h>
#include <cmaf/box/isobmff/userdatabox.h>
#include <cmaf/box/isobmff/videomediaheaderbox.h>
#include <cmaf/box/mpeg/mpeg4audiosampleentry.h>
#include <cmaf/box/mpeg/mpeg4bitratebox.h>
#include <cmaf/box/mpeg/mpeg4extensiondescriptorsbox.h>
#include <cmaf/box/payload.h>
#include <cmaf/common/types.h>
#include <cmaf/muxer/detail/extensionmanager.h>
#include <qv/common/io/bytearraystream.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace boxfuzz {

using cmaf::box::isobmff::Box;
using cmaf::box::isobmff::BoxHeader;
using cmaf::box::isobmff::BoxType;
using qv::common::io::InputStream;

// Reads the body of a box whose header was just read from the stream.
using BoxReadFunction = std::unique_ptr<Box> (*)(InputStream& stream, const BoxHeader& header);

// One row of the table; several rows may share a type, and ReadersOf returns the readers of all of
// them.
struct BoxReaderEntry {
    BoxType type;
    BoxReadFunction read;
};

namespace detail {

namespace isobmff = cmaf::box::isobmff;

// Fourcc takes the four characters of a literal such as "hint", whose fifth byte is its
// terminator; being constexpr, the table rows can be built at compile time.
constexpr BoxType Code(const char (&code)[5])
{
    return static_cast<BoxType>(cmaf::common::Fourcc(code));
}

template <class T>
std::unique_ptr<Box> ReadAs(InputStream& stream, const BoxHeader& header)
{
    // ReadBox<T> reads the body with T's own reader, so T must be a class that ReadBox can produce
    // for the header given.
    return std::make_unique<T>(isobmff::ReadBox<T>(stream, header));
}

// For the classes that serve many codes and take theirs at construction.
template <class T>
std::unique_ptr<Box> ReadAsTyped(InputStream& stream, const BoxHeader& header)
{
    // Classes such as TrackReferenceTypeBox have no single kType, so the object is made with the
    // type and size from the header before its body is read.
    auto box = std::make_unique<T>(header.type, header.size);
    isobmff::ReadBoxBody(*box, stream, header);
    return box;
}

// The last fallback of ReadersOf, used when neither the table nor the registry knows the type.
inline std::unique_ptr<Box> ReadAsUnknown(InputStream& stream, const BoxHeader& header)
{
    return ReadAsTyped<isobmff::UnknownBox>(stream, header);
}

inline std::unique_ptr<Box> ReadAsRegisteredSampleEntry(InputStream& stream, const BoxHeader& header)
{
    // The registry picks the class from the type code; ReadersOf offers this reader only for a
    // type whose registry probe returned an object.
    std::unique_ptr<Box> entry = cmaf::muxer::ExtensionManager::GetInstance()->CreateSampleEntryFromType(
        static_cast<uint32_t>(header.type), header.size);
    isobmff::ReadBoxBody(*entry, stream, header);
    return entry;
}

// A protected sample entry is only read inside a sample description, which
// finds its original format; so it is read as a one-entry 'stsd' around it.
inline std::unique_ptr<Box> ReadAsProtectedSampleEntry(InputStream& stream, const BoxHeader& header)
{
    // The whole body is taken as raw bytes, so that it can be copied whole into the wrapping
    // description.
    std::vector<uint8_t> body;
    // A box whose header says it runs to the end has no body size, so everything left in the
    // stream is taken.
    if (header.RunsToEnd()) {
        cmaf::box::ReadBytesToEnd(stream, body);
    } else {
        cmaf::box::ReadPayloadBytes(stream, body, header.GetBodySize());
    }
    // Size, type, version and flags, and entry count, four bytes each, make up the 'stsd' header.
    constexpr uint64_t kDescriptionHeader = 16;
    // The wrapped entry gets a compact header of size and type only, whatever form the original
    // header took.
    constexpr uint64_t kEntryHeader = 8;
    // For example, a 78-byte body gives an 86-byte entry and a 102-byte description.
    const uint64_t entrySize = kEntryHeader + body.size();
    qv::common::io::ByteArrayOutputStream description(kDescriptionHeader + entrySize);
    // Version and flags are written as zero and the entry count as one, so the description holds
    // exactly the entry that was read.
    description << static_cast<uint32_t>(kDescriptionHeader + entrySize) << BoxType::stsd << uint32_t{0}
                << uint32_t{1} << static_cast<uint32_t>(entrySize) << header.type;
    description.WriteBytes(body.data(), body.size());
    const auto bytes = description.GetData();
    qv::common::io::ByteArrayInputStream descriptionStream(bytes.data(), bytes.size());
    // What is returned is the 'stsd' object with the entry inside it, not the entry on its own.
    return std::make_unique<isobmff::SampleDescriptionBox>(
        isobmff::ReadSingleBox<isobmff::SampleDescriptionBox>(descriptionStream));
}

// T must declare a static kType; the row points at this class's own instantiation of ReadAs.
template <class T>
constexpr BoxReaderEntry Reader()
{
    return {T::kType, &ReadAs<T>};
}

// One row per code, since these classes serve many codes and the code must be given here.
template <class T>
constexpr BoxReaderEntry TypedReader(const char (&code)[5])
{
    return {Code(code), &ReadAsTyped<T>};
}

// Every protected code shares the one wrapping reader; the class of the entry is settled inside
// the description.
constexpr BoxReaderEntry ProtectedEntryReader(BoxType type)
{
    return {type, &ReadAsProtectedSampleEntry};
}

} // namespace detail

// Every box class of the library under its type; a type may have more than
// one class ('btrt').
inline const std::vector<BoxReaderEntry>& BoxReaders()
{
    namespace iso = cmaf::box::isobmff;
    namespace avc = cmaf::box::avc;
    namespace hevc = cmaf::box::hevc;
    namespace mpeg = cmaf::box::mpeg;
    namespace cenc = cmaf::box::cenc;
    namespace dash = cmaf::box::dash;
    using detail::ProtectedEntryReader;
    using detail::Reader;
    using detail::TypedReader;
    // The function-local static is built on the first call and kept after that, so each call of
    // ReadersOf scans the same rows; order within the list is the order in which readers of a
    // shared type are returned.
    static const std::vector<BoxReaderEntry> readers{
        // containers
        Reader<iso::MovieBox>(), Reader<iso::TrackBox>(), Reader<iso::MediaBox>(),
        Reader<iso::MediaInformationBox>(), Reader<iso::SampleTableBox>(), Reader<iso::SampleDescriptionBox>(),
        Reader<iso::DataInformationBox>(), Reader<iso::DataReferenceBox>(), Reader<iso::UserDataBox>(),
        Reader<iso::MetaBox>(), Reader<iso::TrackReferenceBox>(), Reader<iso::TrackGroupBox>(),
        Reader<iso::EditBox>(), Reader<iso::MovieExtendsBox>(), Reader<iso::MovieFragmentBox>(),
        Reader<iso::TrackFragmentBox>(), Reader<iso::ProtectionSchemeInformationBox>(),
        Reader<iso::SchemeInformationBox>(),
        // file, segment and track types
        Reader<iso::FileTypeBox>(), Reader<iso::SegmentTypeBox>(), Reader<iso::TrackTypeBox>(),
        // movie, track and media headers
        Reader<iso::MovieHeaderBox>(), Reader<iso::TrackHeaderBox>(), Reader<iso::MediaHeaderBox>(),
        Reader<iso::HandlerBox>(), Reader<iso::ExtendedLanguageBox>(), Reader<iso::EditListBox>(),
        Reader<iso::VideoMediaHeaderBox>(), Reader<iso::SoundMediaHeaderBox>(), Reader<iso::HintMediaHeaderBox>(),
        Reader<iso::NullMediaHeaderBox>(), Reader<iso::SubtitleMediaHeaderBox>(),
        Reader<iso::DataEntryUrlBox>(), Reader<iso::DataEntryUrnBox>(),
        // sample tables
        Reader<iso::TimeToSampleBox>(), Reader<iso::CompositionOffsetBox>(), Reader<iso::CompositionToDecodeBox>(),
        Reader<iso::SampleToChunkBox>(), Reader<iso::SampleSizeBox>(), Reader<iso::CompactSampleSizeBox>(),
        Reader<iso::ChunkOffsetBox>(), Reader<iso::ChunkLargeOffsetBox>(), Reader<iso::SyncSampleBox>(),
        Reader<iso::ShadowSyncSampleBox>(), Reader<iso::SampleDependencyTypeBox>(),
        Reader<iso::DegradationPriorityBox>(), Reader<iso::PaddingBitsBox>(), Reader<iso::SampleToGroupBox>(),
        Reader<iso::SampleGroupDescriptionBox>(), Reader<iso::SubSampleInformationBox>(),
        Reader<iso::SampleAuxiliaryInformationOffsetsBox>(), Reader<iso::SampleAuxiliaryInformationSizesBox>(),
        // fragments and segments
        Reader<iso::MovieExtendsHeaderBox>(), Reader<iso::TrackExtendsBox>(), Reader<iso::MovieFragmentHeaderBox>(),
        Reader<iso::TrackFragmentHeaderBox>(), Reader<iso::TrackFragmentBaseMediaDecodeTimeBox>(),
        Reader<iso::TrackRunBox>(), Reader<iso::SegmentIndexBox>(), Reader<iso::ProducerReferenceTimeBox>(),
        Reader<dash::DASHEventMessageBox>(),
        // protection
        Reader<cenc::ProtectionSystemSpecificHeaderBox>(), Reader<cenc::SampleEncryptionBox>(),
        Reader<cenc::TrackEncryptionBox>(), Reader<iso::OriginalFormatBox>(), Reader<iso::SchemeTypeBox>(),
        // user data, track groups and references, raw payloads
        Reader<iso::CopyrightBox>(), Reader<iso::KindBox>(), Reader<iso::TrackSelectionBox>(),
        Reader<iso::ProgressiveDownloadInfoBox>(), Reader<iso::FreeSpaceBox>(), Reader<iso::SkipBox>(),
        Reader<iso::MediaDataBox>(), Reader<iso::StereoVideoGroupBox>(),
        TypedReader<iso::TrackGroupTypeBox>("msrc"),
        TypedReader<iso::TrackReferenceTypeBox>("hint"), TypedReader<iso::TrackReferenceTypeBox>("cdsc"),
        TypedReader<iso::TrackReferenceTypeBox>("font"), TypedReader<iso::TrackReferenceTypeBox>("hind"),
        TypedReader<iso::TrackReferenceTypeBox>("vdep"), TypedReader<iso::TrackReferenceTypeBox>("vplx"),
        TypedReader<iso::TrackReferenceTypeBox>("subt"), TypedReader<iso::TrackReferenceTypeBox>("thmb"),
        TypedReader<iso::TrackReferenceTypeBox>("auxl"),
        // sample entries and codec configuration
        Reader<avc::AVC1SampleEntry>(), Reader<avc::AVC3SampleEntry>(), Reader<avc::AVCConfigurationBox>(),
        Reader<hevc::HVC1SampleEntry>(), Reader<hevc::HEV1SampleEntry>(), Reader<hevc::HEVCConfigurationBox>(),
        Reader<mpeg::MPEG4AudioSampleEntry>(), Reader<iso::ESDBox>(), Reader<mpeg::MPEG4ExtensionDescriptorsBox>(),
        Reader<iso::BitRateBox>(), Reader<mpeg::MPEG4BitRateBox>(),
        ProtectedEntryReader(BoxType::encv), ProtectedEntryReader(BoxType::enca),
        ProtectedEntryReader(BoxType::enc3), ProtectedEntryReader(BoxType::encf),
        ProtectedEntryReader(BoxType::encp), ProtectedEntryReader(BoxType::encm),
        ProtectedEntryReader(BoxType::encu), ProtectedEntryReader(BoxType::encs),
        ProtectedEntryReader(BoxType::enct),
    };
    return readers;
}

// The readers of a type: those the table lists, else the sample entry
// registry's, else the unknown box's.
inline std::vector<BoxReadFunction> ReadersOf(BoxType type)
{
    // A linear scan over every row, kept cheap enough because the table is small and fixed.
    std::vector<BoxReadFunction> found;
    for (const BoxReaderEntry& entry : BoxReaders()) {
        // Every matching row counts, not just the first, so a type served by two classes is read
        // by both.
        if (entry.type == type) {
            found.push_back(entry.read);
        }
    }
    // The registry is asked only when no row matched, so a type that has table rows is never read
    // through the registry. The probe builds a throwaway entry of size zero and drops it at the
    // end of this statement.
    if (found.empty() && cmaf::muxer::ExtensionManager::GetInstance()->CreateSampleEntryFromType(
                             static_cast<uint32_t>(type), 0) != nullptr) {
        found.push_back(&detail::ReadAsRegisteredSampleEntry);
    }
    // When both lookups come up empty, the unknown box's reader is used, so the list returned
    // always has at least one reader.
    if (found.empty()) {
        found.push_back(&detail::ReadAsUnknown);
    }
    return found;
}

} // namespace boxfuzz
