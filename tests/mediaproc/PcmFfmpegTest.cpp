// The PCM conversion chain against ffmpeg's conversions of the same WAV clips
// (tools/make-mediaproc-fixtures.sh pcm; Debian 12's ffmpeg 5.1, swresample without dither).

#include "tests/mediaproc/PcmTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace quellar::testing {
namespace {

struct WavClip {
    std::vector<uint8_t> format;
    std::vector<uint8_t> data;
};

// The "fmt " and "data" chunks of a RIFF WAVE file.
WavClip ReadWav(const std::string& name)
{
    const std::vector<uint8_t> file = ReadFixture("pcm/" + name);
    WavClip clip;
    size_t at = 12;
    while (file.size() >= 12 && at + 8 <= file.size()) {
        const uint32_t size = Word32(file.data() + at + 4);
        const uint8_t* body = file.data() + at + 8;
        if (at + 8 + size > file.size())
            break;
        if (std::memcmp(file.data() + at, "fmt ", 4) == 0)
            clip.format.assign(body, body + size);
        else if (std::memcmp(file.data() + at, "data", 4) == 0)
            clip.data.assign(body, body + size);
        at += 8 + size + (size & 1);
    }
    // A plain 16-byte format has no extra-size field.
    clip.format.resize(std::max<size_t>(clip.format.size(), Wfx::kSize), 0);
    return clip;
}

class PcmFfmpegTest : public PcmFixture {
protected:
    // The clip through a chain to a 16-bit output of that rate and channel count, fed in uneven
    // pieces so that the stages carry blocks over; the bytes that reached the receiver.
    std::vector<uint8_t> ThroughChain(const WavClip& clip, uint32_t rate, uint32_t channels)
    {
        QuellarPtr<MediaTypeInterface> in;
        types->NewAudioType(in, 0, clip.format.data(), nullptr);
        QuellarPtr<PcmConversionChainInterface> chain = Create<PcmConversionChainInterface>();
        QuellarPtr<FakeReceiver> receiver;
        receiver.Assign(new FakeReceiver());
        EXPECT_EQ(chain->SetInputType(in.get()), Result::Ok);
        EXPECT_EQ(QueryAs<MediaOutputTypeInterface>(chain.get())->SetOutputType(AudioType(rate, 16, channels).get()),
            Result::Ok);
        QueryAs<MediaOutputConnectInterface>(chain.get())->ConnectOutput(receiver.get());
        const size_t pieces[] = {1000, 333, 4096, 17, 2500};
        size_t at = 0;
        for (int32_t n = 0; at < clip.data.size(); ++n) {
            const size_t size = std::min(pieces[n % 5], clip.data.size() - at);
            EXPECT_GE(chain->Receive(clip.data.data() + at, int32_t(size), 0, 0), 0);
            at += size;
        }
        std::vector<uint8_t> out;
        for (const FakeReceiver::Sample& sample : receiver->received)
            out.insert(out.end(), sample.bytes.begin(), sample.bytes.end());
        return out;
    }
};

TEST_F(PcmFfmpegTest, WidthConversionsEqualSwresample)
{
    for (const char* name : {"pair.22050.u8", "pair.48000.s24"}) {
        SCOPED_TRACE(name);
        const WavClip clip = ReadWav(std::string(name) + ".wav");
        const uint32_t rate = Word32(clip.format.data() + Wfx::SamplesPerSec);
        const std::vector<uint8_t> reference = ReadFixture(std::string("pcm/") + name + ".s16");
        ASSERT_FALSE(reference.empty());
        const std::vector<uint8_t> ours = ThroughChain(clip, rate, 2);
        // The last block may still wait for more samples.
        ASSERT_GE(ours.size() + 16 * 4, reference.size());
        ASSERT_LE(ours.size(), reference.size());
        EXPECT_TRUE(std::equal(ours.begin(), ours.end(), reference.begin()));
    }
}

TEST_F(PcmFfmpegTest, ChannelMixesAreWithinOneStepOfPan)
{
    const struct {
        const char* clip;
        const char* reference;
        uint32_t rate, channels;
    } cases[] = {{"six.48000.s16.wav", "six.48000.stereo.s16", 48000, 2}, {"pair.22050.u8.wav", "pair.22050.mono.s16", 22050, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clip);
        const std::vector<int32_t> reference = Samples16(ReadFixture(std::string("pcm/") + c.reference));
        const std::vector<int32_t> ours = Samples16(ThroughChain(ReadWav(c.clip), c.rate, c.channels));
        ASSERT_GE(ours.size() + 16 * c.channels, reference.size());
        ASSERT_LE(ours.size(), reference.size());
        Difference difference;
        for (size_t i = 0; i < ours.size(); ++i)
            difference.Add(ours[i], reference[i]);
        EXPECT_LE(difference.largest, 1);
    }
}

// Signal-to-noise ratio (dB) of ours against the reference shifted by `lag` frames.
double SnrAt(const std::vector<int32_t>& ours, const std::vector<int32_t>& reference, int32_t lag)
{
    double signal = 0, noise = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        const int64_t j = int64_t(i) + lag;
        if (j < 0 || j >= int64_t(reference.size()))
            continue;
        signal += double(reference[size_t(j)]) * reference[size_t(j)];
        noise += double(ours[i] - reference[size_t(j)]) * (ours[i] - reference[size_t(j)]);
    }
    return noise > 0 ? 10 * std::log10(signal / noise) : 200;
}

TEST_F(PcmFfmpegTest, RateConversionsFollowAresample)
{
    const struct {
        const char* clip;
        const char* reference;
        uint32_t rate;
        double minimumSnr;
    } cases[] = {
        {"sine.44100.s16.wav", "sine.44100.48000.s16", 48000, 20},
        {"sine.44100.s16.wav", "sine.44100.22050.s16", 22050, 20},
        // Upsampling by two repeats every input frame (a sample-and-hold).
        {"sine.22050.s16.wav", "sine.22050.44100.s16", 44100, 18},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference);
        const std::vector<int32_t> reference = Samples16(ReadFixture(std::string("pcm/") + c.reference));
        const std::vector<int32_t> ours = Samples16(ThroughChain(ReadWav(c.clip), c.rate, 1));
        ASSERT_FALSE(ours.empty());
        // Every emitted frame has its counterpart; only the last incomplete block is missing.
        EXPECT_LE(ours.size(), reference.size());
        EXPECT_GE(ours.size() + 200, reference.size());
        double best = -1000;
        for (int32_t lag = -3; lag <= 3; ++lag)
            best = std::max(best, SnrAt(ours, reference, lag));
        EXPECT_GE(best, c.minimumSnr);
        RecordProperty(std::string("snr_") + c.reference, std::to_string(best));
    }
}

} // namespace
} // namespace quellar::testing
