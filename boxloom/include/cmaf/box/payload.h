#pragma once

#include <cmaf/box/readbudget.h>
#include <qv/common/io/bitstream.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace cmaf::box {

// The room a buffer gets when it must grow to needed bytes on its way to
// end: end halved as often as it still holds them. It then never holds
// more than twice the bytes that arrived, and its last growth moves no more
// than half of them, so growing takes at most one and a half times the
// payload at once.
inline uint64_t RoomToward(uint64_t needed, uint64_t end)
{
    uint64_t room = std::max(needed, end);
    while (room / 2 >= needed) {
        room /= 2;
    }
    return room;
}

// Gives the buffer room for count more bytes, on their way to end bytes
// when that is known. An empty buffer lets its storage go and takes room
// for these bytes alone, as nothing of them has arrived yet and it has
// nothing to move. A buffer that holds bytes grows toward end when the
// bytes are one payload, or doubles when they are one more of many short
// appends, since resizing to what each needs would move every larger
// payload after it to fresh pages again. Charged to the read budget.
template <class Bytes>
void GrowPayload(Bytes& bytes, uint64_t count, uint64_t end = 0)
{
    const uint64_t needed = bytes.size() + count;
    if (needed <= bytes.capacity()) {
        return;
    }
    if (bytes.empty()) {
        ReadBudget::Release(bytes.capacity() * sizeof(typename Bytes::value_type));
        Bytes().swap(bytes);
        ReadBudget::Reserve(bytes, needed);
        return;
    }
    ReadBudget::Reserve(bytes, std::max<uint64_t>(RoomToward(needed, end), 2 * bytes.capacity()));
}

// Empties the list and gives it room for count entries, known beforehand,
// charged to the read budget: storage kept is charged as it stands, and
// storage too small is let go before the new is taken, having nothing to
// move.
template <class List>
void EmptyWithRoomFor(List& list, uint64_t count)
{
    list.clear();
    if (list.capacity() >= count) {
        ReadBudget::Allocate(list.capacity() * sizeof(typename List::value_type));
    } else {
        GrowPayload(list, count, count);
    }
}

// Appends exactly count bytes read from the stream. Bytes already in memory
// are copied into an empty buffer's room of their size; bytes from a stream
// grow the buffer as they really arrive, whatever size the box declares,
// so a forged size fails with "Read error" at the end of the data instead
// of allocating what it claims.
template <class Bytes>
void ReadPayloadBytes(qv::common::io::InputStream& stream, Bytes& bytes, uint64_t count)
{
    const uint64_t end = bytes.size() + count;
    if (bytes.empty() && count <= stream.GetDirectBytes().Available()) {
        GrowPayload(bytes, count, end);
    }
    constexpr uint64_t kPiece = uint64_t{1} << 20;
    while (count != 0) {
        const uint64_t piece = std::min(count, kPiece);
        const size_t offset = bytes.size();
        GrowPayload(bytes, piece, end);
        bytes.resize(offset + piece);
        qv::common::io::ReadExactly(stream, bytes.data() + offset, piece);
        count -= piece;
    }
}

// Hands every byte up to the end of the stream to take(data, count), in
// pieces of a fixed size. Streams differ at their end: a file or a pushed
// stream consumes what a short read delivers, a byte array only copies it,
// so a short read that leaves the stream short of its end is read again for
// exactly what it delivered.
template <class Take>
void ReadPiecesToEnd(qv::common::io::InputStream& stream, Take&& take)
{
    constexpr uint64_t kPiece = uint64_t{1} << 16;
    std::vector<uint8_t> piece(kPiece);
    while (!stream.IsEnd()) {
        qv::common::io::IoResult result = stream.ReadBytes(piece.data(), kPiece);
        if (result.status != qv::common::io::kStatusOk && result.count != 0 && !stream.IsEof()) {
            result = stream.ReadBytes(piece.data(), result.count);
        }
        take(piece.data(), result.count);
        if (result.status != qv::common::io::kStatusOk) {
            break;
        }
    }
}

// Appends every byte up to the end of the stream; the buffer grows only with
// the bytes that arrive.
template <class Bytes>
void ReadBytesToEnd(qv::common::io::InputStream& stream, Bytes& bytes)
{
    ReadPiecesToEnd(stream, [&bytes](const uint8_t* data, uint64_t count) {
        GrowPayload(bytes, count);
        bytes.insert(bytes.end(), data, data + count);
    });
}

// Consumes every byte up to the end of the stream.
inline void SkipToEnd(qv::common::io::InputStream& stream)
{
    ReadPiecesToEnd(stream, [](const uint8_t*, uint64_t) {});
}

} // namespace cmaf::box
