#!/usr/bin/env bash
# Makes small protected fragmented MP4s that other packagers wrote, for the
# decryption tests, with the clear files they come from:
#   crypto_clear_<codec>.mp4       a few frames, fragmented, in the clear
#   crypto_clear_<codec>.framemd5  ffmpeg's packet digests of the clear file
#   crypto_ffmpeg_cenc_<codec>.mp4 the same packets, 'cenc' by ffmpeg, not
#                                  fragmented: the fragments ffmpeg writes
#                                  carry no 'senc', 'saiz' or 'saio', and
#                                  its own reader refuses them
#   crypto_cenc_<codec>.mp4        fragmented, 'cenc' by Shaka Packager
#                                  (8-byte IVs in 'senc'; video subsamples)
#   crypto_cbcs_<codec>.mp4        fragmented, 'cbcs' by Shaka Packager
#                                  (constant IV, pattern 1:9 for video, 0:0
#                                  for audio: every whole block)
#   crypto_cenc_iv16_h264.mp4      as crypto_cenc_h264.mp4 with 16-byte IVs
# for <codec> h264 and aac, all under the key, key ID and IV below. Every
# protected file is checked to decrypt with ffmpeg to the clear packets.
#
# Shaka Packager comes from npm (package shaka-packager) into a temporary
# folder; it is not kept. Without it the files it makes are left as they are.
set -euo pipefail

cd "$(dirname "$0")"

readonly KEY=a1b2c3d4e5f60718293a4b5c6d7e8f90
readonly KID=0123456789abcdef0123456789abcdef
readonly IV=1f2e3d4c5b6a79881f2e3d4c5b6a7988
readonly SHAKA_VERSION=3.4.2

common=(-hide_banner -loglevel error -y)
output=(-map_metadata -1 -fflags +bitexact)
fragmented=(-movflags +frag_keyframe+empty_moov+default_base_moof)

ffmpeg "${common[@]}" -f lavfi -i "testsrc2=size=128x96:rate=30:duration=0.3" \
    -c:v libx264 -threads 1 -preset veryfast -bf 0 -g 5 -pix_fmt yuv420p -flags:v +bitexact \
    "${output[@]}" "${fragmented[@]}" crypto_clear_h264.mp4
ffmpeg "${common[@]}" -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=0.2" \
    -c:a aac -b:a 48k -ac 2 -flags:a +bitexact \
    "${output[@]}" "${fragmented[@]}" crypto_clear_aac.mp4

packets() {
    ffmpeg "${common[@]}" "$@" -map 0 -c copy -f framemd5 - | grep -v '^#'
}

for codec in h264 aac; do
    packets -i "crypto_clear_$codec.mp4" > "crypto_clear_$codec.framemd5"
    ffmpeg "${common[@]}" -i "crypto_clear_$codec.mp4" -c copy "${output[@]}" \
        -encryption_scheme cenc-aes-ctr -encryption_key "$KEY" -encryption_kid "$KID" \
        "crypto_ffmpeg_cenc_$codec.mp4"
done

tools=$(mktemp -d)
trap 'rm -rf "$tools"' EXIT
if npm install --silent --no-audit --no-fund --prefix "$tools" "shaka-packager@$SHAKA_VERSION" >/dev/null 2>&1; then
    packager="$tools/node_modules/shaka-packager/bin/packager-linux-x64"
    for codec in h264 aac; do
        stream=video
        [[ $codec == aac ]] && stream=audio
        for scheme in cenc cbcs; do
            iv=$IV
            [[ $scheme == cenc ]] && iv=${IV:0:16}
            "$packager" --quiet "in=crypto_clear_$codec.mp4,stream=$stream,output=crypto_${scheme}_$codec.mp4" \
                --enable_raw_key_encryption --keys "label=:key_id=$KID:key=$KEY" --iv "$iv" \
                --protection_scheme "$scheme" --clear_lead 0 --segment_duration 0.1 >/dev/null
        done
    done
    "$packager" --quiet "in=crypto_clear_h264.mp4,stream=video,output=crypto_cenc_iv16_h264.mp4" \
        --enable_raw_key_encryption --keys "label=:key_id=$KID:key=$KEY" --iv "$IV" \
        --protection_scheme cenc --clear_lead 0 --segment_duration 0.1 >/dev/null
else
    echo "shaka-packager did not install; crypto_cenc_*.mp4 and crypto_cbcs_*.mp4 left as they are" >&2
fi

# Sizes and digests only: decrypted packets keep their encryption side data.
for file in crypto_*cenc_*.mp4 crypto_cbcs_*.mp4; do
    codec=${file##*_}
    codec=${codec%.mp4}
    if ! diff -q <(packets -decryption_key "$KEY" -i "$file" | cut -d, -f5,6) \
                 <(cut -d, -f5,6 "crypto_clear_$codec.framemd5") >/dev/null; then
        echo "$file does not decrypt to the clear packets" >&2
        exit 1
    fi
done
