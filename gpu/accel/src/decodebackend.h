/*
 * Declares the parser, decoder and context-lock calls, each returning a Status, with the
 * signatures that CreateDecodeInstance stores in DecodeFunctions.
 */
#pragma once

#include <qv/accel/decode.h>

// The software backend's decode calls, before failure injection wraps them
// into the table.
namespace qv::accel::backend {

Status CreateVideoParser(VideoParser* parser, ParserParams* params);
Status ParseVideoData(VideoParser parser, SourceDataPacket* packet);
Status DestroyVideoParser(VideoParser parser);
Status CreateDecoder(VideoDecoder* decoder, DecoderCreateInfo* info);
Status DecodePicture(VideoDecoder decoder, PicParams* picture);
Status GetDecodeStatus(VideoDecoder decoder, int32_t pictureIndex, DecodeStatus* status);
// Hands out the address and pitch of the surface at pictureIndex; that surface stays mapped until
// UnmapVideoFrame gets the same address back.
Status MapVideoFrame(VideoDecoder decoder, int32_t pictureIndex, DevicePtr* address, uint32_t* pitch,
    ProcParams* params);
Status UnmapVideoFrame(VideoDecoder decoder, DevicePtr address);
Status DestroyDecoder(VideoDecoder decoder);
Status CtxLockCreate(CtxLock* lock, Context context);
Status CtxLockDestroy(CtxLock lock);

}  // namespace qv::accel::backend
