#pragma once

#include <cmaf/box/isobmff/dataentryurlbox.h>
#include <cmaf/box/isobmff/mediabox.h>
#include <cmaf/box/isobmff/trackbox.h>
#include <cmaf/box/isobmff/videomediaheaderbox.h>

#include <cstdint>
#include <memory>

namespace testing_support {

// A data information box that can be written: it holds one data reference.
inline cmaf::box::isobmff::DataInformationBox MakeDataInformation()
{
    cmaf::box::isobmff::DataInformationBox dataInformation;
    dataInformation.GetDataReferenceBox().AddEntries({cmaf::box::isobmff::DataEntryUrlBox()});
    return dataInformation;
}

// A media box that can be written: its media information has a video header
// and a data reference.
inline cmaf::box::isobmff::MediaBox MakeVideoMedia()
{
    cmaf::box::isobmff::MediaBox media;
    media.GetMediaInformationBox().SetMediaHeader(std::make_shared<cmaf::box::isobmff::VideoMediaHeaderBox>());
    media.GetMediaInformationBox().SetDataInformationBox(MakeDataInformation());
    return media;
}

inline cmaf::box::isobmff::TrackBox MakeVideoTrack(uint32_t trackId)
{
    cmaf::box::isobmff::TrackBox track;
    track.GetTrackHeaderBox().SetTrackId(trackId);
    track.SetMediaBox(MakeVideoMedia());
    return track;
}

} // namespace testing_support
