// Demuxes arbitrary bytes as a track file through the public demuxing
// track: open, the header getters, then every frame. The run must end with
// the end of the track or a clean error; anything else is a finding. Every
// frame handed out must be readable in full.
//
// The bytes go to one temporary file per process, rewritten for each input.

#include <cmaf/muxer/demuxer.h>
#include <cmaf/muxer/frame.h>
#include <qv/common/exceptions/qvexception.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

using namespace cmaf::muxer;

class TemporaryFile {
public:
    TemporaryFile()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "boxloom_fuzz_XXXXXX.cmfv").string();
        const int descriptor = mkstemps(pattern.data(), 5);
        if (descriptor < 0) {
            std::perror("mkstemps");
            std::abort();
        }
        close(descriptor);
        path_ = pattern;
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile()
    {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }

    const std::filesystem::path& Path() const { return path_; }

    void Write(const uint8_t* data, size_t size) const
    {
        std::FILE* file = std::fopen(path_.c_str(), "wb");
        if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) {
            std::perror("writing the temporary track file");
            std::abort();
        }
    }

private:
    std::filesystem::path path_;
};

// Touches every byte, so a frame that points outside its buffer shows.
uint8_t Checksum(const FrameBytes& bytes)
{
    uint8_t sum = 0;
    for (uint32_t i = 0; i < bytes.size; ++i) {
        sum ^= bytes.data[i];
    }
    return sum;
}

void Demux(const std::filesystem::path& path)
{
    const std::shared_ptr<Demuxer> demuxer = Demuxer::Builder()->Build();
    const std::shared_ptr<DemuxingTrack> track = demuxer->NewTrackBuilder()->SetTrackFilePath(path).Build();
    demuxer->AddTrack(track);
    try {
        if (!track->Open()) {
            return;
        }
        track->GetCodec();
        track->GetTrackId();
        track->GetTimescale();
        track->GetLanguage();
        track->GetDataEntryLocation();
        track->GetDataEntryName();
        track->HasProtectionHeaders();
        track->GetCryptoInfo();
        const std::shared_ptr<Frame> frame = Frame::GetInstance();
        volatile uint8_t sink = 0;
        while (track->ReadFrame(frame)) {
            sink = sink ^ Checksum(frame->GetData());
        }
    } catch (const qv::common::exceptions::QvException&) {
    } catch (const std::runtime_error&) {
    } catch (const std::out_of_range&) {
    }
    demuxer->Close();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const TemporaryFile file;
    file.Write(data, size);
    Demux(file.Path());
    return 0;
}
