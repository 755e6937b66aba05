#!/usr/bin/env bash
# Makes what the demuxing tests compare with: for each single-track
# fragmented file ffmpeg wrote with a global 'sidx', ffprobe's list of its
# packets, one line per packet: pts=..|dts=..|duration=..|size=..|flags=..
# video_cmaf_sidx.mp4 comes from make_fixtures.sh; the audio file with an
# index is made here from the same source as audio_cmaf.mp4. Running it
# again rewrites the same files: the input is synthetic, encoding is
# bit-exact, and no metadata is kept.
#
# For the files without 'sidx' (make_fixtures.sh: frag_keyframe+empty_moov+
# default_base_moof, and +cmaf), ffmpeg's own packets as framecrc lists them:
# dts, pts, duration, size, the Adler-32 of the bytes, and F=0x0 on a packet
# that is not a key frame. H.264 packets are taken in Annex B form, behind
# the parameter sets on key frames, as the demuxer gives them back.
set -euo pipefail

cd "$(dirname "$0")"

ffmpeg -hide_banner -loglevel error -y -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=1.6" \
    -c:a aac -b:a 32k -ac 1 -flags:a +bitexact -map_metadata -1 -fflags +bitexact \
    -movflags cmaf+global_sidx -frag_duration 400000 -f mp4 audio_cmaf_sidx.mp4

for name in video_cmaf_sidx audio_cmaf_sidx; do
    ffprobe -v error -select_streams 0 -show_entries packet=pts,dts,duration,size,flags \
        -of compact=p=0 "$name.mp4" > "$name.packets.txt"
done

ffmpeg -hide_banner -loglevel error -i video_frag_keyframe.mp4 -map 0:0 -c copy -bsf:v h264_mp4toannexb \
    -f framecrc - | grep -v '^#' > video_frag_keyframe.framecrc.txt
ffmpeg -hide_banner -loglevel error -i audio_cmaf.mp4 -map 0:0 -c copy -f framecrc - | grep -v '^#' \
    > audio_cmaf.framecrc.txt
