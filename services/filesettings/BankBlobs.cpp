/*
 * Writes and reads the blobs of a bank, as plain data buffers or as encoded pictures. The picture
 * functions are thin layers over the blob ones: a picture's file bytes are stored unchanged, and
 * its decoder is chosen again on reading. Both directions continue from where the stream stands
 * and keep no state of their own, so blobs must be read in the order they were written.
 */
#include "services/filesettings/BankBlobs.h"

#include "kernel/services/Create.h"
#include "services/pictures/PictureDecoderManagerInterface.h"

#include <algorithm>
#include <vector>

namespace quellar {

namespace {

constexpr uint32_t kCheckBase = 136;
constexpr int32_t kReadPiece = 65536;

void PutLE32(uint8_t* out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetLE32(const uint8_t* in)
{
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16
        | static_cast<uint32_t>(in[3]) << 24;
}

// Reads exactly `size` bytes; false on a failing or short read.
bool ReadExactly(ReadStreamInterface& stream, uint8_t* out, int32_t size)
{
    int32_t done = 0;
    while (done < size) {
        int32_t count = 0;
        const ResultCode result = stream.Read(out + done, size - done, &count);
        // A count of 0 would repeat the loop without progress, and one above the remainder would
        // push `done` past `size`.
        if (count <= 0 || count > size - done)
            return false;
        done += count;
        // A negative result does not matter when it came with the last bytes needed.
        if (result < 0 && done < size)
            return false;
    }
    return true;
}

} // namespace

ResultCode WriteBlob(DataBufferInterface* data, WriteStreamInterface* blobs)
{
    if (!data || !blobs)
        return Result::Failed;
    const int32_t size = data->GetDataSize();
    if (size < 0)
        return Result::Failed;
    uint8_t header[8];
    PutLE32(header, static_cast<uint32_t>(size));
    // The unsigned subtraction wraps, so sizes above 136 work too: size 100 gives the check 36,
    // size 200 gives 4294967232.
    PutLE32(header + 4, kCheckBase - static_cast<uint32_t>(size));
    ResultCode result = blobs->Write(header, sizeof header);
    if (result < 0 || size == 0)
        return result;
    const uint8_t* bytes = data->GetData();
    if (!bytes)
        return Result::Failed;
    return blobs->Write(bytes, size);
}

ResultCode WritePicture(PictureJob* picture, WriteStreamInterface* blobs)
{
    if (!picture)
        return Result::Failed;
    QuellarPtr<DataBufferInterface> data;
    picture->GetData(data);
    return WriteBlob(data.get(), blobs);
}

QuellarPtr<DataBufferInterface> ReadBlob(ReadStreamInterface* blobs)
{
    if (!blobs)
        return nullptr;
    uint8_t header[8];
    if (!ReadExactly(*blobs, header, sizeof header))
        return nullptr;
    const uint32_t size = GetLE32(header);
    // The size is passed on as int32_t below, so a larger one is refused even when its check is
    // right.
    if (GetLE32(header + 4) != kCheckBase - size || size > static_cast<uint32_t>(INT32_MAX))
        return nullptr;
    std::vector<uint8_t> bytes;
    while (bytes.size() < size) {
        const size_t done = bytes.size();
        // A size of 100000 is read as 65536 bytes, then 34464.
        const size_t piece = std::min<size_t>(kReadPiece, size - done);
        bytes.resize(done + piece);
        if (!ReadExactly(*blobs, bytes.data() + done, static_cast<int32_t>(piece)))
            return nullptr;
    }
    auto buffer = Create<DataBufferInterface>();
    // An empty blob is not an error: the new buffer is returned as created, without a CopyIn of no
    // bytes.
    if (buffer && size == 0)
        return buffer;
    if (!buffer || buffer->CopyIn(bytes.data(), static_cast<int32_t>(bytes.size())) < 0
        || buffer->GetDataSize() != static_cast<int32_t>(size))
        return nullptr;
    return buffer;
}

QuellarPtr<PictureJob> ReadPicture(ReadStreamInterface* blobs)
{
    const auto data = ReadBlob(blobs);
    if (!data)
        return nullptr;
    const auto pictures = Create<PictureDecoderManagerInterface>();
    if (!pictures)
        return nullptr;
    QuellarPtr<PictureJob> picture;
    return pictures->OpenPicture(picture, static_cast<ReadStreamInterface*>(data.get()));
}

} // namespace quellar
