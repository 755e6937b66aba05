#!/usr/bin/env bash
# Makes the stream variants the media handler tests feed in: the access unit
# orders and parameter set forms encoders and bitstream filters really write.
# Each Annex B stream comes with the MP4 the tests compare samples with, and
# with ffprobe's view of that MP4, as in make_codec_fixtures.sh:
#   <name>.packets.txt  pts=..|dts=..|duration=..|size=..|flags=..
#   <name>.stream.txt   profile, level, pix_fmt, width, height, ...
# The MP4s leave out what a track written here carries in its configuration
# box only: the parameter sets, which every key frame repeats unchanged.
#
#   stream_h264_aud          x264 with access unit delimiters: every access
#                            unit begins with one, parameter sets behind it
#   stream_h264_mp4toannexb  an MP4 turned into Annex B by h264_mp4toannexb:
#                            SEI, SPS, PPS, then the IDR slice; its MP4 is
#                            the source itself
#   stream_h264_high422      High 4:2:2 profile, 10 bits (profile_idc 122):
#                            'avcC' carries chroma format and bit depths
#   stream_h264_cropped      100x50: the SPS crops the coded 112x64
#   stream_h264_opengop      x264 with open GOPs: the key frame after the
#                            first IDR is an I picture with a recovery point
#                            SEI, and B-frames after it refer across it
#   stream_h264_spliced      two streams of the same size but other
#                            parameter sets, one after the other, without
#                            B-frames; no MP4
#   stream_hevc_hrd          x265 with HRD: buffering period and picture
#                            timing SEI in every access unit, parameter sets
#                            repeated at every key frame, 100x50 cropped
#   stream_hevc_aud          x265 with access unit delimiters and parameter
#                            sets repeated at every key frame
#   stream_hevc_opengop      x265 with open GOPs and B-frames: an IDR_N_LP,
#                            then CRA pictures, each followed by skipped
#                            leading (RASL) pictures presented before it
#   stream_hevc_radl         x265 with closed GOPs and B-frames: an IDR_N_LP,
#                            then IDR_W_RADL pictures, each followed by
#                            decodable leading (RADL) pictures
#
# Running it again rewrites the same files: inputs are synthetic, encoding is
# single-threaded and bit-exact, and no metadata is kept.
set -euo pipefail

cd "$(dirname "$0")"

common=(-hide_banner -loglevel error -y)
output=(-map_metadata -1 -fflags +bitexact)
source=(-f lavfi -i "testsrc2=size=64x48:rate=25:duration=0.4")
cropped_source=(-f lavfi -i "testsrc2=size=100x50:rate=25:duration=0.4")
x264_without_b_frames=(-c:v libx264 -threads 1 -preset veryfast -g 5 -flags:v +bitexact -bf 0)
x264=(-c:v libx264 -threads 1 -preset veryfast -g 5 -flags:v +bitexact -bf 2)
x265=(-c:v libx265 -preset veryfast -pix_fmt yuv420p -flags:v +bitexact)
x265_params="bframes=0:keyint=5:log-level=error:pools=none:frame-threads=1"
source_12_frames=(-f lavfi -i "testsrc2=size=64x48:rate=25:duration=0.48")
x265_gop_params="bframes=3:keyint=8:min-keyint=8:scenecut=0:log-level=error:pools=none:frame-threads=1"

record() {
    local name=$1
    ffprobe -v error -ignore_editlist 1 -select_streams 0 -show_entries packet=pts,dts,duration,size,flags \
        -of compact=p=0 "$name.mp4" > "$name.packets.txt"
    ffprobe -v error -select_streams 0 \
        -show_entries stream=codec_name,codec_tag_string,profile,level,pix_fmt,width,height \
        -of default=noprint_wrappers=1 "$name.mp4" > "$name.stream.txt"
}

# annexb_and_mp4 <name> <source array> <encoder options array> <format> <in-band types>
# Encodes twice with the same settings: into Annex B and into an MP4 whose
# in-band units of the given types are then removed.
annexb_and_mp4() {
    local name=$1 format=$4 inband=$5
    local -n input=$2
    local -n encoder=$3
    ffmpeg "${common[@]}" "${input[@]}" "${encoder[@]}" "${output[@]}" -f "$format" "$name.$format"
    ffmpeg "${common[@]}" "${input[@]}" "${encoder[@]}" "${output[@]}" -f mp4 "$name.encoded.mp4"
    ffmpeg "${common[@]}" -i "$name.encoded.mp4" -c copy -bsf:v "filter_units=remove_types=$inband" \
        "${output[@]}" -f mp4 "$name.mp4"
    rm "$name.encoded.mp4"
    record "$name"
}

# remuxed <name> <format> <parameter set types>: the MP4 made from the Annex
# B stream itself, which keeps every other unit where the stream has it (an
# MP4 encoded directly lacks the delimiters, and has x265's options SEI in
# 'hvcC'). Without B-frames, the packets' times are the stream order.
remuxed() {
    local name=$1 format=$2 parameter_sets=$3
    ffmpeg "${common[@]}" -r 25 -i "$name.$format" -c copy -bsf:v "filter_units=remove_types=$parameter_sets" \
        "${output[@]}" -f mp4 "$name.mp4"
    record "$name"
}

ffmpeg "${common[@]}" "${source[@]}" "${x264_without_b_frames[@]}" -pix_fmt yuv420p -x264-params aud=1 \
    "${output[@]}" -f h264 stream_h264_aud.h264
remuxed stream_h264_aud h264 "7|8"

high422=("${x264[@]}" -pix_fmt yuv422p10le -profile:v high422)
annexb_and_mp4 stream_h264_high422 source high422 h264 "7|8"

cropped=("${x264[@]}" -pix_fmt yuv420p)
annexb_and_mp4 stream_h264_cropped cropped_source cropped h264 "7|8"

opengop=("${x264[@]}" -pix_fmt yuv420p -x264-params open-gop=1)
annexb_and_mp4 stream_h264_opengop source opengop h264 "7|8"

ffmpeg "${common[@]}" "${source[@]}" "${x264[@]}" -pix_fmt yuv420p "${output[@]}" -f mp4 stream_h264_mp4toannexb.mp4
ffmpeg "${common[@]}" -i stream_h264_mp4toannexb.mp4 -c copy -bsf:v h264_mp4toannexb "${output[@]}" \
    -f h264 stream_h264_mp4toannexb.h264
record stream_h264_mp4toannexb

# The second half differs in profile, entropy coding and quantiser. Without
# B-frames, decode order is presentation order.
ffmpeg "${common[@]}" "${source[@]}" "${x264_without_b_frames[@]}" -pix_fmt yuv420p -profile:v main -qp 20 \
    "${output[@]}" -f h264 stream_h264_spliced.first.h264
ffmpeg "${common[@]}" "${source[@]}" "${x264_without_b_frames[@]}" -pix_fmt yuv420p -profile:v high -qp 35 \
    -x264-params cabac=0 \
    "${output[@]}" -f h264 stream_h264_spliced.second.h264
cat stream_h264_spliced.first.h264 stream_h264_spliced.second.h264 > stream_h264_spliced.h264
rm stream_h264_spliced.first.h264 stream_h264_spliced.second.h264

ffmpeg "${common[@]}" "${cropped_source[@]}" "${x265[@]}" \
    -x265-params "$x265_params:hrd=1:vbv-bufsize=100:vbv-maxrate=100:repeat-headers=1" "${output[@]}" \
    -f hevc stream_hevc_hrd.hevc
remuxed stream_hevc_hrd hevc "32|33|34"

ffmpeg "${common[@]}" "${source[@]}" "${x265[@]}" -x265-params "$x265_params:aud=1:repeat-headers=1" \
    "${output[@]}" -f hevc stream_hevc_aud.hevc
remuxed stream_hevc_aud hevc "32|33|34"

hevc_opengop=("${x265[@]}" -x265-params "$x265_gop_params:open-gop=1")
annexb_and_mp4 stream_hevc_opengop source_12_frames hevc_opengop hevc "32|33|34"

hevc_radl=("${x265[@]}" -x265-params "$x265_gop_params:open-gop=0:radl=2")
annexb_and_mp4 stream_hevc_radl source_12_frames hevc_radl hevc "32|33|34"
