/*
 * Gives network tests a small muxed stream to serve and helpers to create and empty the buffer
 * that receives it. SmallStream runs the muxer through its whole sequence into memory, and Drain
 * returns what a streaming buffer holds, so a test can compare both ends.
 */
#pragma once

#include "net/interfaces/StreamingHandlerInterface.h"
#include "platform/linux/PlatformClasses.h"
#include "services/stream/StreamingBuffer.h"
#include "tests/net/XServer.h"
#include "tests/net/XStreamTestSupport.h"

#include <vector>

namespace quellar::testing {

// The services of the X-stream tests with the platform's sockets.
class XStreamingFixture : public XStreamFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        RegisterPlatformClasses(registry);
        XStreamFixture::BeforeInitialize(registry);
    }

    // A short X-stream: header, one video stream, data start, `samples` samples, end.
    std::vector<uint8_t> SmallStream(int32_t samples = 20, int32_t sampleBytes = 500)
    {
        const auto muxer = Create<XMuxerInterface>();
        const auto file = Create<DataBufferInterface>();
        muxer->SetOutput(file.get());
        // EXPECT is used because a fatal ASSERT cannot stand in a function that returns a value.
        EXPECT_EQ(muxer->Start(), 0);
        EXPECT_EQ(muxer->AddStream(1, VideoType().get(), nullptr, 0, 0), 0);
        EXPECT_EQ(muxer->BeginData(), 0);
        const std::vector<uint8_t> payload(size_t(sampleBytes), 0x5A);
        // Times advance by 400,000 ticks, which is 40 ms: sample 19, the last by default, lies at
        // 760 ms.
        for (int32_t i = 0; i < samples; ++i)
            EXPECT_EQ(muxer->WriteSample(1, payload.data(), sampleBytes, Ticks(i) * 400'000, 1), 0);
        EXPECT_EQ(muxer->Finish(), 0);
        return Contents(file.get());
    }

    static QuellarPtr<StreamingBufferInterface> NewBuffer(int32_t capacity)
    {
        // A failed creation is passed on as null, so callers check the result.
        QuellarPtr<StreamingBufferInterface> buffer = Create<StreamingBufferInterface>();
        if (buffer)
            buffer->SetCapacity(capacity);
        return buffer;
    }

    // The bytes stored in the buffer, read out.
    static std::vector<uint8_t> Drain(StreamingBufferInterface* buffer)
    {
        int32_t stored = 0;
        buffer->GetState(nullptr, &stored, nullptr);
        std::vector<uint8_t> bytes(static_cast<size_t>(stored));
        int32_t count = 0;
        if (stored > 0)
            QueryAs<ReadStreamInterface>(buffer)->Read(bytes.data(), stored, &count);
        // Trims to what Read delivered; an empty buffer skips the read and gives an empty vector.
        bytes.resize(size_t(count));
        return bytes;
    }
};

} // namespace quellar::testing
