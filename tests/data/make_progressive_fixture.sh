#!/usr/bin/env bash
# Makes the small non-fragmented MP4 whose 'moov' the movie tests read: full
# sample tables ('stts', 'ctts', 'stss', 'stsc', 'stsz', 'stco') and an edit
# list from the B-frame delay. MPEG-4 Visual video keeps its sample entry
# ('mp4v') apart from the codecs the library serves. Running it again
# rewrites the same file: the input is synthetic and encoding is bit-exact.
set -euo pipefail

cd "$(dirname "$0")"

ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=64x36:rate=10:duration=1.2" \
    -c:v mpeg4 -threads 1 -bf 2 -g 5 -flags:v +bitexact -map_metadata -1 -fflags +bitexact \
    -f mp4 video_progressive_mp4v.mp4
