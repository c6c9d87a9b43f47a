/*
 * Decodes raw deflate data piece by piece with zlib. Restart must succeed before Inflate, which
 * otherwise reports DataError; one zlib state serves member after member.
 */
#include "services/zip/RawInflater.h"

#include <new>
#include <zlib.h>

namespace quellar {

struct RawInflater::State {
    z_stream stream {};
    bool active = false;
};

RawInflater::RawInflater()
    : state_(new (std::nothrow) State)
{
}

RawInflater::~RawInflater()
{
    if (state_ && state_->active)
        inflateEnd(&state_->stream);
}

bool RawInflater::Restart()
{
    if (!state_)
        return false;
    // A reset keeps the state zlib has already set up, so later members skip the initialisation.
    if (state_->active)
        return inflateReset(&state_->stream) == Z_OK;
    state_->stream = z_stream {};
    // Negative window bits tell zlib to expect no header or checksum.
    state_->active = inflateInit2(&state_->stream, -MAX_WBITS) == Z_OK;
    return state_->active;
}

RawInflater::Status RawInflater::Inflate(const uint8_t* input, uint32_t inputSize, uint8_t* output,
    uint32_t outputSize, uint32_t& consumed, uint32_t& produced)
{
    consumed = 0;
    produced = 0;
    if (!state_ || !state_->active)
        return Status::DataError;
    z_stream& stream = state_->stream;
    stream.next_in = const_cast<Bytef*>(input);
    stream.avail_in = inputSize;
    stream.next_out = output;
    stream.avail_out = outputSize;
    const int code = inflate(&stream, Z_SYNC_FLUSH);
    consumed = inputSize - stream.avail_in;
    produced = outputSize - stream.avail_out;
    // Keeps no pointer to the caller's buffers between calls.
    stream.next_in = nullptr;
    stream.next_out = nullptr;
    switch (code) {
    case Z_OK:
        return Status::Progress;
    case Z_STREAM_END:
        return Status::StreamEnd;
    case Z_BUF_ERROR:
        // zlib gives this code for lack of input or room; decoding can still go on.
        return consumed || produced ? Status::Progress : Status::NoProgress;
    default:
        return Status::DataError;
    }
}

} // namespace quellar
