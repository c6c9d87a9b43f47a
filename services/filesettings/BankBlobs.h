#pragma once

#include "kernel/stream/StreamInterfaces.h"
#include "services/filesettings/FileSettingsInterfaces.h"

namespace quellar {

// The blob file of a bank: blobs one after another, each a little-endian 32-bit size n, the check
// 136 - n (mod 2^32), then n bytes.

// The first negative write result, else the last one; -1 for a missing buffer or stream.
ResultCode WriteBlob(DataBufferInterface* data, WriteStreamInterface* blobs);
ResultCode WritePicture(PictureJob* picture, WriteStreamInterface* blobs);

// Null for a short header, a wrong check, or fewer data bytes than the size: the buffer only ever
// grows by the bytes actually read, so a damaged size cannot ask for a large allocation.
QuellarPtr<DataBufferInterface> ReadBlob(ReadStreamInterface* blobs);
// ReadBlob, then the first picture decoder (JPEG, BMP, PNG) that accepts the bytes; null if none.
QuellarPtr<PictureJob> ReadPicture(ReadStreamInterface* blobs);

} // namespace quellar
