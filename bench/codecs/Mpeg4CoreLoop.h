#pragma once

// The MPEG-4 family benchmark streams and the bare core loop that decodes them, with every buffer
// allocated before timing. The streams are made by "tools/make-mpeg4-fixtures.sh bench" into
// build/bench-mpeg4 (QUELLAR_MPEG4_BENCH_DIR).

#include "bench/codecs/PeerDecoding.h"
#include "codecs/mpeg4/Mpeg4DecoderCore.h"
#include "codecs/mpeg4/Mpeg4Pictures.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace quellar::bench {

struct BenchStream {
    Packets packets;
};

inline BenchStream LoadStream(const std::string& name)
{
    const std::string base = std::string(QUELLAR_MPEG4_BENCH_DIR) + "/" + name;
    std::ifstream binary(base + ".bin", std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(binary)), std::istreambuf_iterator<char>());
    std::ifstream sizes(base + ".packets");
    BenchStream stream;
    std::string line;
    size_t offset = 0;
    while (std::getline(sizes, line)) {
        const size_t size = std::stoul(line.substr(0, line.find(',')));
        if (offset + size > bytes.size())
            break;
        stream.packets.emplace_back(bytes.begin() + long(offset), bytes.begin() + long(offset + size));
        offset += size;
    }
    return stream;
}

// Our core with its buffers: three references rotate, B pictures use a fourth.
class Mpeg4CoreDecoder {
public:
    // The size is the media type's, for streams whose pictures carry none (DIV3).
    Mpeg4CoreDecoder(uint32_t fourcc, const BenchStream& stream, int32_t width = 0, int32_t height = 0)
        : fourcc_(fourcc)
        , stream_(stream)
    {
        Mpeg4DecoderCore::Init(core_, width, height, 0);
        const auto& first = stream.packets.front();
        OpenMpeg4Core(core_, first.data(), int32_t(first.size()), fourcc_);
        for (auto& buffer : buffers_)
            buffer.assign(Mpeg4FrameBufferSize(core_.tables.width, core_.tables.height), 0);
    }
    ~Mpeg4CoreDecoder() { Mpeg4DecoderCore::Release(core_); }

    // Decodes the whole stream as the decoder filter does; the number of pictures decoded.
    int64_t Run()
    {
        const auto& first = stream_.packets.front();
        OpenMpeg4Core(core_, first.data(), int32_t(first.size()), fourcc_);
        uint8_t* newer = nullptr;
        uint8_t* older = nullptr;
        int next = 0;
        int64_t pictures = 0;
        for (const auto& packet : stream_.packets) {
            // As the decoder filter, and libavcodec, count them: placeholders are no pictures.
            if (!CarriesMpeg4Picture(int32_t(packet.size())))
                continue;
            const int32_t type = ProbeMpeg4Frame(core_, fourcc_, packet.data(), int32_t(packet.size()));
            if (type == PictureTypeB) {
                if (older == nullptr)
                    continue;
                SetFrameBuffers(core_, buffers_[3].data(), newer, older);
            } else {
                // The buffer that is neither reference.
                uint8_t* fresh = buffers_[next].data();
                next = (next + 1) % 3;
                if (type == PictureTypeI)
                    SetFrameBuffers(core_, fresh, fresh, fresh);
                else if (newer != nullptr)
                    SetFrameBuffers(core_, fresh, newer, nullptr);
                else
                    continue;
                older = newer;
                newer = fresh;
            }
            int32_t length = int32_t(packet.size());
            if (DecodeMpeg4Frame(core_, packet.data(), &length, 1) == 0)
                ++pictures;
        }
        return pictures;
    }

private:
    uint32_t fourcc_;
    const BenchStream& stream_;
    Mpeg4DecoderCore core_ {};
    std::vector<uint8_t> buffers_[4];
};

} // namespace quellar::bench
