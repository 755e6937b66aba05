#!/usr/bin/env bash
# Makes small H.264 streams whose slice headers take every path a muxer
# follows to find where the slice data starts, and for each (and for
# codec_h264.h264) <stem>.slices.txt: the bits of every slice header in
# stream order, as ffmpeg's trace_headers reads them (up to the last field,
# before any cabac_alignment_one_bit).
#   slices_h264_bframes.h264  CABAC, B-pyramid, weighted prediction over a
#                             fade, four references (list changes, MMCO)
#   slices_h264_cavlc.h264    CAVLC, three slices a picture, no B-frames
#                             (picture order count type 2)
#   slices_h264_mbaff.h264    interlaced (frame_mbs_only_flag 0), B-frames
#   slices_h264_444.h264      4:4:4 with weighted prediction
# The same for HEVC streams (and codec_hevc.hevc), up to the end of each
# slice segment header's byte_alignment():
#   slices_hevc_bframes.hevc  B-pyramid, weighted prediction, four
#                             references, wavefront entry points
#   slices_hevc_slices.hevc   three slices a picture, no SAO, deblocking
#                             offsets, no B-frames
#   slices_hevc_444.hevc      4:4:4, two slices a picture, 32x32 coding trees
#   slices_hevc_10bit.hevc    10 bits, no wavefront, deblocking and
#                             temporal motion vector prediction off
set -euo pipefail

cd "$(dirname "$0")"

common=(-hide_banner -loglevel error -y)
source=(-f lavfi -i "testsrc2=size=64x48:rate=25:duration=0.48,fade=in:0:12")
x264=(-c:v libx264 -threads 1 -preset medium -flags:v +bitexact -bsf:v h264_mp4toannexb -f h264)

ffmpeg "${common[@]}" "${source[@]}" "${x264[@]}" -pix_fmt yuv420p \
    -x264-params keyint=12:bframes=3:b-pyramid=normal:weightp=2:ref=4 slices_h264_bframes.h264
ffmpeg "${common[@]}" "${source[@]}" "${x264[@]}" -pix_fmt yuv420p \
    -x264-params keyint=12:bframes=0:cabac=0:slices=3:ref=2 slices_h264_cavlc.h264
ffmpeg "${common[@]}" "${source[@]}" "${x264[@]}" -pix_fmt yuv420p \
    -x264-params keyint=12:bframes=2:interlaced=1:weightp=2 slices_h264_mbaff.h264
ffmpeg "${common[@]}" "${source[@]}" "${x264[@]}" -pix_fmt yuv444p \
    -x264-params keyint=12:bframes=2:weightp=2:ref=3 slices_h264_444.h264

hevc_source=(-f lavfi -i "testsrc2=size=128x96:rate=25:duration=0.48,fade=in:0:12")
x265=(-c:v libx265 -threads 1 -flags:v +bitexact -f hevc)
x265_common=log-level=error:keyint=12

ffmpeg "${common[@]}" "${hevc_source[@]}" "${x265[@]}" -pix_fmt yuv420p \
    -x265-params $x265_common:bframes=3:b-pyramid=1:weightp=1:weightb=1:ref=4:ctu=16 slices_hevc_bframes.hevc
ffmpeg "${common[@]}" "${hevc_source[@]}" "${x265[@]}" -pix_fmt yuv420p \
    -x265-params $x265_common:bframes=0:slices=3:no-sao=1:ctu=16:deblock=1,1 slices_hevc_slices.hevc
ffmpeg "${common[@]}" "${hevc_source[@]}" "${x265[@]}" -pix_fmt yuv444p \
    -x265-params $x265_common:bframes=2:weightp=1:ctu=32:slices=2 slices_hevc_444.hevc
ffmpeg "${common[@]}" "${hevc_source[@]}" "${x265[@]}" -pix_fmt yuv420p10le \
    -x265-params $x265_common:bframes=2:ref=2:no-wpp=1:no-deblock=1:no-temporal-mvp=1 slices_hevc_10bit.hevc

# One line per slice header: where its last field ends, in bits.
for stream in codec_h264.h264 slices_h264_*.h264; do
    ffmpeg -hide_banner -i "$stream" -c copy -bsf:v trace_headers -f null - 2>&1 |
        awk '/\] Slice Header$/ { if (open) print end; open = 1; end = 0; next }
             /\] (Packet|Sequence|Picture|Access|Supplemental)/ { if (open) print end; open = 0; next }
             open && $5 != "cabac_alignment_one_bit" && $6 ~ /^[01]+$/ {
                 if ($4 + length($6) > end) end = $4 + length($6) }
             END { if (open) print end }' > "${stream%.h264}.slices.txt"
done
for stream in codec_hevc.hevc slices_hevc_*.hevc; do
    ffmpeg -hide_banner -nostats -i "$stream" -c copy -bsf:v trace_headers -f null - 2>&1 |
        awk '/\] Slice Segment Header$/ { if (open) print end; open = 1; end = 0; next }
             /\] [A-Z]/ { if (open) print end; open = 0; next }
             open && $6 ~ /^[01]+$/ { if ($4 + length($6) > end) end = $4 + length($6) }
             END { if (open) print end }' > "${stream%.hevc}.slices.txt"
done
