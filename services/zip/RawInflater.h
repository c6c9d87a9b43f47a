#pragma once

#include <cstdint>
#include <memory>

namespace quellar {

// One raw-deflate decoding stream (no zlib or gzip wrapper), as ZIP members are stored. A
// narrow wrapper over zlib kept inside the archive reader until the framework's zlib service can
// take its place; it owns its zlib state and ends it in its destructor.
class RawInflater {
public:
    enum class Status { Progress, StreamEnd, NoProgress, DataError };

    RawInflater();
    ~RawInflater();
    RawInflater(const RawInflater&) = delete;
    RawInflater& operator=(const RawInflater&) = delete;

    // Starts a new member stream; false when zlib could not set one up.
    bool Restart();
    // Decodes from `input` into `output` with a sync flush. `consumed` and `produced` receive the
    // byte counts.
    Status Inflate(const uint8_t* input, uint32_t inputSize, uint8_t* output, uint32_t outputSize,
        uint32_t& consumed, uint32_t& produced);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace quellar
