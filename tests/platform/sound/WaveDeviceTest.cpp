/*
 * Plays sound through the ALSA, SDL, null and WAV-file outputs and checks that headers come back,
 * that the count of held frames is right and that no bytes are lost. In the direct tests a WaveOut
 * is opened with a completion event, headers are written to it, and the test waits on that event
 * while it polls the headers themselves. Headers, their bytes and the event are shared with the
 * device, so they are declared before the WaveOut and outlive it. The last test goes through the
 * renderer instead and compares the file it leaves with the source.
 */
#include "platform/linux/sound/AlsaWaveDevice.h"
#include "platform/linux/sound/PacedWaveDevice.h"
#include "platform/linux/PlatformContext.h"
#include "platform/linux/sound/SdlWaveDevice.h"
#include "tests/platform/WaveOutFixture.h"
#include "tests/support/ExternalTool.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

constexpr WaveFormat kStereo44k { 44100, 2, 16, 4 };

// Eight buffers of an eighth of a second each, in the renderer's layout.
class OneSecond {
public:
    explicit OneSecond(const WaveFormat& format)
    {
        // The division drops a remainder: 44100 / 8 is 5512 frames, or 22048 bytes at 4 bytes a
        // frame, so the eight buffers hold 44096 frames rather than 44100.
        const uint32_t bytes = format.rate / 8 * format.blockAlign;
        for (size_t i = 0; i < headers_.size(); ++i) {
            data_[i].assign(bytes, static_cast<uint8_t>(i));
            // The header points into this object's own vector, so a copy of OneSecond would still
            // point at the original's bytes; use it in place and don't resize data_ afterwards.
            headers_[i].data = data_[i].data();
            headers_[i].bufferLength = bytes;
            headers_[i].capacity = bytes;
            headers_[i].flags.store(0);
        }
    }

    std::array<WaveHeader, 8>& headers() { return headers_; }
    bool AllDone() const
    {
        return std::all_of(headers_.begin(), headers_.end(), [](const WaveHeader& h) { return h.IsDone(); });
    }
    // Waits for the device to play them; false when it has not after 20 s.
    bool WaitPlayed(os::OsEvent& completion)
    {
        // A wake-up is no proof that all the headers are done, so they are checked again after
        // each wait. 200 slices of 100 ms make the 20 s limit.
        for (int slice = 0; slice < 200 && !AllDone(); ++slice)
            completion.Wait(100);
        return AllDone();
    }

private:
    std::array<std::vector<uint8_t>, 8> data_;
    std::array<WaveHeader, 8> headers_ {};
};

// An ASSERT here leaves only this helper, not the test that called it. On such an early return
// `out` is destroyed first, while the headers and the event it uses still exist.
void PlaysEveryHeaderAndCloses(WaveDevice& device)
{
    os::OsEvent completion;
    OneSecond sound(kStereo44k);
    std::unique_ptr<WaveOut> out = device.Open(kStereo44k, completion);
    ASSERT_TRUE(out);
    for (WaveHeader& header : sound.headers())
        ASSERT_TRUE(out->Write(header));
    EXPECT_TRUE(sound.WaitPlayed(completion));
    out->Close();
}

TEST(WaveDeviceTest, NullDevicePlaysInRealTime)
{
    NullWaveDevice device;
    PlaysEveryHeaderAndCloses(device);
}

TEST(WaveDeviceTest, AlsaPlaysOnItsNullPcm)
{
    AlsaWaveDevice device("null");
    PlaysEveryHeaderAndCloses(device);
    // An unknown PCM name must show up as a refusal, both in the check beforehand and as a null
    // stream from Open.
    EXPECT_FALSE(AlsaWaveDevice::CanOpen("no-such-pcm"));
    os::OsEvent completion;
    EXPECT_FALSE(AlsaWaveDevice("no-such-pcm").Open(kStereo44k, completion));
}

TEST(WaveDeviceTest, SdlPlaysOnTheDummyDriver)
{
    // SDL reads this variable when it starts its audio, so it has to be set before the device is
    // opened. The dummy driver needs no sound card.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    SdlWaveDevice device;
    PlaysEveryHeaderAndCloses(device);
    unsetenv("SDL_AUDIODRIVER");
}

TEST(WaveDeviceTest, ResetHandsEveryHeaderBackAtOnce)
{
    NullWaveDevice nullDevice;
    AlsaWaveDevice alsa("null");
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    SdlWaveDevice sdl;
    for (WaveDevice* device : std::initializer_list<WaveDevice*> { &nullDevice, &alsa, &sdl }) {
        os::OsEvent completion;
        OneSecond sound(kStereo44k);
        std::unique_ptr<WaveOut> out = device->Open(kStereo44k, completion);
        ASSERT_TRUE(out);
        // Paused before the first write, the stream can't finish headers by playing them, so it is
        // Reset that hands them back.
        out->Pause();
        for (WaveHeader& header : sound.headers())
            ASSERT_TRUE(out->Write(header));
        out->Reset();
        EXPECT_TRUE(sound.WaitPlayed(completion));
        out->Close();
    }
    unsetenv("SDL_AUDIODRIVER");
}

// The renderer's clock counts back from what the device still holds: a paused stream holds all it
// was given, a reset one nothing, and a played one nothing once its headers are done.
TEST(WaveDeviceTest, HeldFramesAreWhatIsNotYetHeard)
{
    NullWaveDevice nullDevice;
    AlsaWaveDevice alsa("null");
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    SdlWaveDevice sdl;
    // Rounded the same way as OneSecond, 8 * 5512 = 44096; a plain 44100 would not match what was
    // written.
    constexpr uint64_t kSecond = 8 * (44100 / 8);
    for (WaveDevice* device : std::initializer_list<WaveDevice*> { &nullDevice, &alsa, &sdl }) {
        os::OsEvent completion;
        OneSecond sound(kStereo44k);
        std::unique_ptr<WaveOut> out = device->Open(kStereo44k, completion);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->HeldFrames(), 0u);
        out->Pause();
        for (WaveHeader& header : sound.headers())
            ASSERT_TRUE(out->Write(header));
        EXPECT_EQ(out->HeldFrames(), kSecond);
        out->Reset();
        EXPECT_EQ(out->HeldFrames(), 0u);
        out->Close();
    }
    unsetenv("SDL_AUDIODRIVER");

    os::OsEvent completion;
    OneSecond sound(kStereo44k);
    std::unique_ptr<WaveOut> out = nullDevice.Open(kStereo44k, completion);
    ASSERT_TRUE(out);
    for (WaveHeader& header : sound.headers())
        ASSERT_TRUE(out->Write(header));
    // Starts at everything written, the most that can be held. Equal readings pass, since a device
    // may count down in steps.
    uint64_t last = kSecond;
    // 4000 waits of at most 5 ms bound the loop to about 20 s if the headers never finish.
    for (int slice = 0; slice < 4000 && !sound.AllDone(); ++slice) {
        const uint64_t held = out->HeldFrames();
        EXPECT_LE(held, last) << "the held frames only go down while the sound plays";
        last = held;
        completion.Wait(5);
    }
    ASSERT_TRUE(sound.AllDone());
    EXPECT_EQ(out->HeldFrames(), 0u);
    out->Close();
}

// A card plays the buffers it holds back to back; so must the paced device, however late its
// thread wakes for each: frames neither held nor yet due by the clock stay as many as at the start.
TEST(WaveDeviceTest, NullDeviceHeadersFollowOnWithoutGaps)
{
    constexpr WaveFormat kFormat { 48000, 2, 16, 4 };
    constexpr uint32_t kFramesEach = 240; // 5 ms
    // 320 headers of 240 frames are 76800 frames, or 1.6 s, so the device still has about 200 ms
    // to play at the second reading at 1400 ms.
    constexpr int kHeaders = 320;
    std::vector<uint8_t> silence(kFramesEach * kFormat.blockAlign, 0);
    std::vector<WaveHeader> headers(kHeaders);
    NullWaveDevice device;
    os::OsEvent completion;
    std::unique_ptr<WaveOut> out = device.Open(kFormat, completion);
    ASSERT_TRUE(out);
    for (WaveHeader& header : headers) {
        // All the headers share one block of silence, which must stay alive until the stream is
        // closed.
        header.data = silence.data();
        header.bufferLength = header.capacity = static_cast<uint32_t>(silence.size());
        header.flags.store(0);
        ASSERT_TRUE(out->Write(header));
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    // In ms: negative by how much later than `start` the sound is heard to its end. The reading is
    // taken again when this thread was held up beside it, which would count as a gap.
    const auto unaccounted = [&] {
        for (;;) {
            const Clock::time_point before = Clock::now();
            // Taken as a double because the difference below can go under zero, which the unsigned
            // count could not show.
            const double held = static_cast<double>(out->HeldFrames());
            // 300 microseconds are 14.4 frames at 48000 Hz, so an accepted reading is off by a
            // tenth of the 3 ms tolerance at most.
            if (Clock::now() - before > std::chrono::microseconds(300))
                continue;
            const double elapsed = std::chrono::duration<double>(before - start).count() * kFormat.rate;
            // Frames heard less frames due. At 300 ms 14400 are due: with 62400 still held the
            // result is 0, and with 62880 held it is -10 ms.
            return (double { kHeaders } * kFramesEach - held - elapsed) * 1000.0 / kFormat.rate;
        }
    };
    std::this_thread::sleep_until(start + std::chrono::milliseconds(300));
    const double early = unaccounted();
    std::this_thread::sleep_until(start + std::chrono::milliseconds(1400));
    const double late = unaccounted();
    // The two readings are 1100 ms apart, or 220 headers of 5 ms. A delay of only 0.1 ms on each
    // would add up to 22 ms, while a constant offset at the start cancels out.
    EXPECT_NEAR(late, early, 3.0) << "220 headers later";
    out->Close();
}

TEST(WaveDeviceTest, TheHostAudioChoiceNamesTheDevice)
{
    // The temporary device lives until the end of the statement, long enough for the cast to be
    // tested.
    EXPECT_TRUE(dynamic_cast<AlsaWaveDevice*>(MakeWaveDevice("alsa").get()));
    EXPECT_TRUE(dynamic_cast<AlsaWaveDevice*>(MakeWaveDevice("alsa:null").get()));
    EXPECT_TRUE(dynamic_cast<SdlWaveDevice*>(MakeWaveDevice("sdl").get()));
    EXPECT_TRUE(dynamic_cast<NullWaveDevice*>(MakeWaveDevice("null").get()));
    EXPECT_TRUE(dynamic_cast<WavFileWaveDevice*>(MakeWaveDevice("wav:/tmp/x.wav").get()));
    // Names are matched by case, a prefix with a colon needs something after it, and "wav" is
    // refused without a path although "alsa" alone is accepted.
    for (const char* wrong : { "", "wav:", "alsa:", "pulse", "NULL", "wav" })
        EXPECT_FALSE(MakeWaveDevice(wrong)) << wrong;
    EXPECT_TRUE(MakeDefaultWaveDevice());
}

// The renderer of the process plays through the platform context's device.
class WavOutputTest : public WaveOutFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        WaveOutFixture::BeforeInitialize(registry);
        context_.SetWaveDevice(std::make_unique<WavFileWaveDevice>((folder_.path() / "played.wav").string()));
        SetStartupInstance(&context_);
    }

    // A file that can't be opened gives an empty string, so the size checks of the caller fail on
    // it.
    static std::string ReadFile(const std::filesystem::path& path)
    {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    // Declared before the context, so the folder is destroyed after the device that writes into
    // it.
    TempFolder folder_;
    PlatformContext context_;
};

TEST_F(WavOutputTest, TheFileHoldsEverySampleFfmpegMade)
{
    const std::filesystem::path source = folder_.path() / "sine.raw";
    RunTool("ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 -ac 2 -f s16le -y "
        + source.string());
    const std::string pcm = ReadFile(source);
    // One second of 44100 frames, two channels and two bytes a sample: 44100 * 4 = 176400.
    ASSERT_EQ(pcm.size(), 176'400u);

    {
        const auto renderer = Create<WaveOutRendererInterface>();
        ASSERT_TRUE(renderer);
        QuellarPtr<AudioFormatInterface> format;
        // Here the bits come before the channels, the other way round from WaveFormat above.
        AudioFormatRecord record { 44100, 16, 2, 4, 0 };
        Create<MediaTypeConstructorInterface>()->NewAudioFormat(format, &record);
        ASSERT_EQ(renderer->SetInputType(QueryAs<MediaFormatInterface>(format).get()), 0);
        // The fixed seed repeats the same cuts on each run. Sizes from 1 to 9000 also split frames
        // and single samples, which the renderer has to join again.
        std::mt19937 random(54);
        std::uniform_int_distribution<size_t> sizes(1, 9000);
        for (size_t at = 0; at < pcm.size();) {
            const size_t piece = std::min(sizes(random), pcm.size() - at);
            ASSERT_EQ(renderer->Receive(reinterpret_cast<const uint8_t*>(pcm.data() + at), static_cast<int32_t>(piece),
                          0, SampleFlags::NoTime),
                0);
            at += piece;
        }
        // The sound fills eight buffers of 22048 bytes, 176384 in all, and leaves 16 bytes over,
        // which are played only because the end of the stream drains them.
        ASSERT_EQ(renderer->Receive(nullptr, 0, 0, SampleFlags::EndOfStream), 0);
    }

    const std::filesystem::path wav = folder_.path() / "played.wav";
    const std::string file = ReadFile(wav);
    // 44 bytes is the length of a plain PCM WAV header; the samples follow it directly.
    ASSERT_EQ(file.size(), 44 + pcm.size());
    EXPECT_TRUE(file.substr(44) == pcm) << "the last 16 bytes fill no buffer: only the drain plays them";
    const std::string probed = RunTool("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels "
                                       "-of default=noprint_wrappers=1 " + wav.string());
    EXPECT_NE(probed.find("codec_name=pcm_s16le"), std::string::npos) << probed;
    EXPECT_NE(probed.find("sample_rate=44100"), std::string::npos) << probed;
    EXPECT_NE(probed.find("channels=2"), std::string::npos) << probed;
    // sox counts samples per channel, so the 176400 bytes come out as 44100.
    EXPECT_EQ(std::stoul(RunTool("sox --i -s " + wav.string())), 44'100u);
}

} // namespace
