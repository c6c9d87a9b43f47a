#include "codecs/CodecsClasses.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "media/filter/FilterNodeInterfaces.h"
#include "media/types/FormatBlocks.h"
#include "net/NetClasses.h"
#include "platform/linux/sound/PacedWaveDevice.h"
#include "platform/linux/sound/WaveOutRenderer.h"
#include "tests/mediaproc/PlaybackControllerSupport.h"
#include "tests/mediaproc/RecordingPlayback.h"
#include "tests/support/ExternalTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quellar::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kRate = 44100;
constexpr uint32_t kBlockAlign = 4;
constexpr int32_t kWidth = 176;
constexpr int32_t kHeight = 144;
constexpr int32_t kPictures = 125;
constexpr Ticks kPicturePeriod = 400'000;
// Frames of the sound that name their own index: each block of 32 frames carries its block
// number in the signs of its left samples, lowest bit first, and marks its first frame by a
// positive right sample. Signs survive the volume the renderer applies.
constexpr uint32_t kBlock = 32;
constexpr int16_t kLevel = 8192;

std::vector<uint8_t> SelfTimedPcm(uint32_t frames)
{
    std::vector<uint8_t> pcm(size_t(frames) * kBlockAlign);
    for (uint32_t k = 0; k < frames; ++k) {
        const bool bit = (k / kBlock >> (k % kBlock)) & 1;
        LE::Put16(pcm.data() + size_t(k) * kBlockAlign, uint16_t(bit ? kLevel : -kLevel));
        LE::Put16(pcm.data() + size_t(k) * kBlockAlign + 2, uint16_t(k % kBlock == 0 ? kLevel : -kLevel));
    }
    return pcm;
}

// The index of the first frame of `bytes`, from the first whole block in it.
std::optional<int64_t> FirstFrameIndex(const std::vector<uint8_t>& bytes)
{
    const auto sample = [&](size_t frame, size_t channel) {
        return int16_t(LE::U16(bytes.data() + frame * kBlockAlign + channel * 2));
    };
    const size_t frames = bytes.size() / kBlockAlign;
    for (size_t j = 0; j + kBlock <= frames; ++j) {
        if (sample(j, 1) <= 0)
            continue;
        uint32_t block = 0;
        for (uint32_t bit = 0; bit < kBlock; ++bit)
            block |= uint32_t(sample(j + bit, 0) > 0) << bit;
        return int64_t(block) * kBlock - int64_t(j);
    }
    return std::nullopt;
}

// The null device, keeping every buffer with the moment it was handed over: it is heard from
// then, or from the end of the one before when that still plays, as the pacing goes.
class TimedSoundDevice final : public WaveDevice {
public:
    struct Write {
        Clock::time_point at;
        std::vector<uint8_t> bytes;
    };

    std::unique_ptr<WaveOut> Open(const quellar::WaveFormat& format, os::OsEvent& completion) override
    {
        return std::make_unique<Out>(*this, format, completion);
    }

    std::vector<Write> Writes()
    {
        std::lock_guard guard(mutex_);
        return writes_;
    }

private:
    class Out final : public PacedWaveOut {
    public:
        Out(TimedSoundDevice& device, const quellar::WaveFormat& format, os::OsEvent& completion)
            : PacedWaveOut(format, completion)
            , device_(device)
        {
        }
        ~Out() override { Close(); }

    private:
        bool Record(const WaveHeader& header) override
        {
            std::lock_guard guard(device_.mutex_);
            device_.writes_.push_back({std::chrono::steady_clock::now(), {header.data, header.data + header.bufferLength}});
            return true;
        }

        TimedSoundDevice& device_;
    };

    std::mutex mutex_;
    std::vector<Write> writes_;
};

// Any device, telling which frame of the self-timed sound it plays now: the frames written less
// those it still holds, found in the writes by their own indexes. What the device holds is what
// the renderer's clock counts back from, so a picture shown against this is shown against the
// sound the device itself says it plays.
class HeardFrameDevice final : public WaveDevice {
public:
    explicit HeardFrameDevice(WaveDevice& inner)
        : inner_(inner)
    {
    }

    std::unique_ptr<WaveOut> Open(const quellar::WaveFormat& format, os::OsEvent& completion) override
    {
        std::unique_ptr<WaveOut> out = inner_.Open(format, completion);
        if (!out)
            return nullptr;
        std::lock_guard guard(mutex_);
        writes_.clear();
        written_ = 0;
        playing_ = true;
        return std::make_unique<Out>(*this, std::move(out));
    }

    // The stream's frame heard now; none before the first write since the open or the last reset,
    // nor after the close, nor while a write is on its way to the device: a write to a file may
    // wait on the disk, and the pictures must not wait for it here when they do not in the client.
    std::optional<int64_t> HeardFrame()
    {
        std::unique_lock guard(mutex_, std::try_to_lock);
        if (!guard || !playing_ || writes_.empty())
            return std::nullopt;
        const uint64_t heard = written_ - std::min(written_, open_->HeldFrames());
        const auto after = std::upper_bound(writes_.begin(), writes_.end(), heard,
            [](uint64_t frame, const Piece& piece) { return frame < piece.start; });
        if (after == writes_.begin() || !after[-1].firstFrame)
            return std::nullopt;
        return *after[-1].firstFrame + int64_t(heard - after[-1].start);
    }

private:
    struct Piece {
        uint64_t start; // frames written before it
        std::optional<int64_t> firstFrame;
    };

    class Out final : public WaveOut {
    public:
        Out(HeardFrameDevice& device, std::unique_ptr<WaveOut> inner)
            : device_(device)
            , inner_(std::move(inner))
        {
            device_.open_ = inner_.get();
        }
        ~Out() override
        {
            if (!closed_)
                Close();
        }

        bool Write(WaveHeader& header) override
        {
            std::lock_guard guard(device_.mutex_);
            device_.writes_.push_back({device_.written_, FirstFrameIndex({header.data, header.data + header.bufferLength})});
            device_.written_ += header.bufferLength / kBlockAlign;
            return inner_->Write(header);
        }
        // What was written before drops out unheard: the writes after start the count anew.
        void Reset() override
        {
            std::lock_guard guard(device_.mutex_);
            inner_->Reset();
            device_.writes_.clear();
            device_.written_ = 0;
        }
        void Pause() override { inner_->Pause(); }
        void Restart() override { inner_->Restart(); }
        void Close() override
        {
            {
                std::lock_guard guard(device_.mutex_);
                device_.playing_ = false;
            }
            inner_->Close();
            closed_ = true;
        }
        uint64_t HeldFrames() override { return inner_->HeldFrames(); }

    private:
        HeardFrameDevice& device_;
        std::unique_ptr<WaveOut> inner_;
        bool closed_ = false;
    };

    WaveDevice& inner_;
    std::mutex mutex_;
    WaveOut* open_ = nullptr;
    std::vector<Piece> writes_;
    uint64_t written_ = 0;
    bool playing_ = false;
};

// The video window at the end of the graph: keeps the media time of every picture it is given
// and the moment it came.
class TimedPictureWindow final
    : public ObjectBase
    , public MediaReceiverInterface
    , public ClassInfoView<"TimedPictureWindow", 332> {
public:
    struct Shown {
        Clock::time_point at;
        Ticks time;
        // The sound's frame the device played as the picture came, where a probe tells it.
        std::optional<int64_t> heardFrame;
    };

    TimedPictureWindow()
        : MediaReceiverInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }
    static ClassInfoInterface* Make() { return new TimedPictureWindow; }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == 1 || id == MediaReceiverInterface::kId || id == MediaNodeInterface::kId || id == 332)
            return static_cast<MediaReceiverInterface*>(this);
        return AnswerClassInfo(id);
    }
    ResultCode SetInputType(MediaFormatInterface*) override { return 0; }
    ResultCode Receive(const uint8_t* data, int32_t, Ticks start, uint32_t flags) override
    {
        if (data && !(flags & SampleFlags::NoTime)) {
            const Clock::time_point at = Clock::now();
            const std::optional<int64_t> heardFrame = heard ? heard() : std::nullopt;
            std::lock_guard guard(mutex);
            shown.push_back({at, start, heardFrame});
        }
        return 0;
    }
    ResultCode Flush() override { return 0; }
    ResultCode Disconnect() override { return 0; }

    static inline std::mutex mutex;
    static inline std::vector<Shown> shown;
    static inline std::function<std::optional<int64_t>()> heard;
};

// The kernel clock of the run follows real time, as the sound device's pacing does.
class RealTimeRunner {
public:
    explicit RealTimeRunner(os::testing::ManualClock& clock)
        : thread_([this, &clock] {
            const uint32_t base = clock.Ticks();
            const Clock::time_point start = Clock::now();
            while (!stop_) {
                const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
                clock.SetTicks(base + uint32_t(elapsed.count()));
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        })
    {
    }
    ~RealTimeRunner()
    {
        stop_ = true;
        thread_.join();
    }
    RealTimeRunner(const RealTimeRunner&) = delete;
    RealTimeRunner& operator=(const RealTimeRunner&) = delete;

private:
    std::atomic<bool> stop_ {false};
    std::thread thread_;
};

// The real controller, graph, video manager and wave renderer; the sound device and the video
// window note when each buffer and each picture reached them.
class PlaybackSyncTest : public PlaybackControllerFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        PlaybackControllerFixture::BeforeInitialize(registry);
        RegisterNetClasses(registry);
        RegisterCodecsClasses(registry);
        registry.Replace(598, 0, [] { return static_cast<ClassInfoInterface*>(new WaveOutRenderer(device)); });
        registry.Replace(332, 0, &TimedPictureWindow::Make);
        std::lock_guard guard(TimedPictureWindow::mutex);
        TimedPictureWindow::shown.clear();
    }

    // `count` pictures every 40 ms (grey I420 frames, or ffmpeg's test picture coded by `codec`)
    // and self-timed sound in 10 ms pieces, as long as the pictures or `soundLength`.
    std::string MakeStream(const std::string& codec, int32_t count = kPictures, Ticks soundLength = -1)
    {
        if (soundLength < 0)
            soundLength = count * kPicturePeriod;
        pcm = SelfTimedPcm(uint32_t(kRate * soundLength / kTicksPerSecond));
        MuxTrack pictures;
        if (codec == "I420") {
            pictures = {1, QuellarPtr<>(I420Type(types.get(), kWidth, kHeight).get()), {}};
            video.assign(kWidth * kHeight * 3 / 2, 0x80);
            for (int32_t i = 0; i < count; ++i)
                pictures.samples.push_back({video.data(), int32_t(video.size()), i * kPicturePeriod, SampleFlags::SyncPoint});
        } else {
            const std::string coded = (folder.path() / "video").string();
            const std::string args = codec == "H264"
                ? "-c:v libx264 -profile:v baseline -pix_fmt yuv420p -g 25 -bsf:v h264_mp4toannexb -f h264"
                : "-c:v mpeg4 -q:v 5 -g 25 -f m4v";
            RunTool("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=176x144:rate=25 -frames:v "
                + std::to_string(count) + " " + args + " '" + coded + "'");
            RunTool("ffprobe -v error -show_packets -show_entries packet=pos,size,flags -of compact=p=0 '" + coded + "' > '"
                + coded + ".packets'");
            video = ReadBytes(coded);
            std::ifstream packets(coded + ".packets");
            pictures = H264Track(1, video, packets, kWidth, kHeight, codec == "H264" ? FourCC("H264") : FourCC("MP4V"));
        }
        MuxTrack sound {2, QuellarPtr<>(PcmType(types.get(), 2, kRate).get()), {}};
        constexpr size_t kPiece = kRate / 100 * kBlockAlign;
        for (size_t at = 0; at < pcm.size(); at += kPiece)
            sound.samples.push_back({pcm.data() + at, int32_t(std::min(kPiece, pcm.size() - at)), Ticks(at / kPiece) * 100'000, 0});
        const std::vector<uint8_t> file = MuxXStream({pictures, sound}, false);
        const std::string path = (folder.path() / "sync.xs").string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        return path;
    }

    // How much later each picture came than its sound was heard, in ms, from 0.5 s on.
    static std::vector<double> PictureLateness(const std::vector<TimedSoundDevice::Write>& writes,
        const std::vector<TimedPictureWindow::Shown>& shown)
    {
        struct Heard {
            Clock::time_point from;
            int64_t firstFrame;
            int64_t frames;
        };
        std::vector<Heard> heard;
        Clock::time_point end {};
        for (const TimedSoundDevice::Write& write : writes) {
            const auto frames = int64_t(write.bytes.size() / kBlockAlign);
            const Clock::time_point from = std::max(write.at, end);
            end = from + std::chrono::nanoseconds(frames * 1'000'000'000 / kRate);
            if (const auto first = FirstFrameIndex(write.bytes))
                heard.push_back({from, *first, frames});
        }
        std::vector<double> lateness;
        for (const TimedPictureWindow::Shown& picture : shown) {
            if (picture.time < kTicksPerSecond / 2)
                continue;
            const int64_t frame = picture.time * kRate / kTicksPerSecond;
            for (const Heard& piece : heard) {
                if (frame < piece.firstFrame || frame >= piece.firstFrame + piece.frames)
                    continue;
                const Clock::time_point sounded = piece.from + std::chrono::nanoseconds((frame - piece.firstFrame) * 1'000'000'000 / kRate);
                lateness.push_back(std::chrono::duration<double, std::milli>(picture.at - sounded).count());
                break;
            }
        }
        return lateness;
    }

    // Plays the stream in real time until its last picture is shown (or long past its length);
    // what the window was given.
    std::vector<TimedPictureWindow::Shown> Play(const std::string& path, int32_t count)
    {
        {
            RealTimeRunner running(clock);
            const std::u16string wide(path.begin(), path.end());
            EXPECT_EQ(player->OpenURLs(URLs({wide}).get(), nullptr, nullptr, nullptr), 0);
            EXPECT_TRUE(listener->WaitFor(435));
            const Ticks last = (count - 1) * kPicturePeriod;
            const auto until = Clock::now() + std::chrono::milliseconds(count * kPicturePeriod / 10'000) + std::chrono::seconds(30);
            while (Clock::now() < until) {
                {
                    std::lock_guard guard(TimedPictureWindow::mutex);
                    if (!TimedPictureWindow::shown.empty() && TimedPictureWindow::shown.back().time >= last)
                        break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_EQ(player->CloseNow(), 0);
        }
        std::lock_guard guard(TimedPictureWindow::mutex);
        return TimedPictureWindow::shown;
    }

    static inline WaveDevice* device = nullptr;
    TempFolder folder;
    std::vector<uint8_t> video;
    std::vector<uint8_t> pcm;
};

// The end of the stream reaches the sound and the pictures at once: the device is not silent
// before the sound's last piece (the renderer's last, partly filled buffer, written only with the
// end), and the last pictures are not shown ahead of their sound by more than a picture's time,
// whether the sound ends with the pictures, after them or before them.
TEST_F(PlaybackSyncTest, TheEndReachesTheSoundAndThePicturesAtOnce)
{
    struct Case {
        const char* name;
        int32_t pictures;
        Ticks sound;
    };
    // Sound lengths that leave the renderer's last buffer part full.
    const Case cases[] = {
        {"together", 50, 50 * kPicturePeriod + 7 * kTicksPerMs},
        {"sound outlasts the pictures", 50, 50 * kPicturePeriod + 613 * kTicksPerMs},
        {"pictures outlast the sound", 65, 50 * kPicturePeriod + 7 * kTicksPerMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimedSoundDevice sound;
        device = &sound;
        {
            std::lock_guard guard(TimedPictureWindow::mutex);
            TimedPictureWindow::shown.clear();
        }
        const std::string path = MakeStream("I420", c.pictures, c.sound);
        const size_t closedBefore = listener->Count(432);
        {
            RealTimeRunner running(clock);
            const std::u16string wide(path.begin(), path.end());
            ASSERT_EQ(player->OpenURLs(URLs({wide}).get(), nullptr, nullptr, nullptr), 0);
            EXPECT_TRUE(listener->WaitFor(432, closedBefore + 1));
            EXPECT_EQ(player->CloseNow(), 0);
        }
        const std::vector<TimedSoundDevice::Write> writes = sound.Writes();
        std::vector<TimedPictureWindow::Shown> shown;
        {
            std::lock_guard guard(TimedPictureWindow::mutex);
            shown = TimedPictureWindow::shown;
        }
        device = nullptr;
        ASSERT_GE(writes.size(), 2u);

        int64_t frames = 0;
        Clock::time_point playedOut {};
        for (size_t i = 0; i + 1 < writes.size(); ++i) {
            frames += int64_t(writes[i].bytes.size() / kBlockAlign);
            playedOut = std::max(writes[i].at, playedOut) + std::chrono::nanoseconds(int64_t(writes[i].bytes.size() / kBlockAlign) * 1'000'000'000 / kRate);
        }
        frames += int64_t(writes.back().bytes.size() / kBlockAlign);
        const double silence = std::max(0.0, std::chrono::duration<double, std::milli>(writes.back().at - playedOut).count());
        EXPECT_EQ(frames, int64_t(pcm.size() / kBlockAlign));

        // The last three pictures that have sound of their own.
        std::vector<TimedPictureWindow::Shown> last;
        for (const TimedPictureWindow::Shown& picture : shown)
            if (picture.time < c.sound)
                last.push_back(picture);
        ASSERT_GE(last.size(), 3u);
        last.erase(last.begin(), last.end() - 3);
        const std::vector<double> lateness = PictureLateness(writes, last);
        ASSERT_EQ(lateness.size(), 3u);
        const double earliest = *std::min_element(lateness.begin(), lateness.end());
        std::printf("%s: silence before the last piece %.1f ms, last pictures %.1f .. %.1f ms after their sound\n",
            c.name, silence, earliest, *std::max_element(lateness.begin(), lateness.end()));
        EXPECT_LE(silence, 100.0);
        EXPECT_GE(earliest, -double(kPicturePeriod / kTicksPerMs));
    }
}

class PlaybackSyncCodecTest : public PlaybackSyncTest, public ::testing::WithParamInterface<const char*> { };

// Viewers forgive a picture late by some 45 ms sooner than an early one; the median offset over
// the run must stay within 40 ms either way, whatever decodes the pictures.
TEST_P(PlaybackSyncCodecTest, PicturesComeWithTheirSound)
{
    const std::string codec = GetParam();
    if (codec != "I420") {
        QUELLAR_REQUIRE_TOOL("ffmpeg", "ffmpeg");
    }
    TimedSoundDevice sound;
    device = &sound;
    const std::string path = MakeStream(codec);
    const std::vector<TimedPictureWindow::Shown> shown = Play(path, kPictures);
    std::vector<double> lateness = PictureLateness(sound.Writes(), shown);
    device = nullptr;
    ASSERT_GE(lateness.size(), size_t(kPictures / 2)) << shown.size() << " pictures shown";
    std::sort(lateness.begin(), lateness.end());
    const double median = lateness[lateness.size() / 2];
    const double low = lateness[lateness.size() / 10];
    const double high = lateness[lateness.size() * 9 / 10];
    std::printf("%s pictures after their sound: median %.1f ms, 10%% %.1f ms, 90%% %.1f ms (%zu pictures)\n",
        codec.c_str(), median, low, high, lateness.size());
    EXPECT_LE(median, 40.0);
    EXPECT_GE(median, -40.0);
}

INSTANTIATE_TEST_SUITE_P(Codecs, PlaybackSyncCodecTest, ::testing::Values("I420", "H264", "MP4V"));

// SDL keeps a few blocks of its audio subsystem, and the D-Bus library it loads its own, for the
// life of the process (SDL frees them only in SDL_Quit, which a user of its audio alone never
// calls): no leak of this code.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libSDL2-2.0.so\nleak:libdbus-1.so\n";
}

// Beside other work on every core the video thread is now and then held up past a picture's time
// (one picture of 1,500 at 70 ms beside a busy loop on each core): the bound holds for all but one
// picture in two hundred. A sanitizer build runs several times slower, and there it holds for all
// but one in twenty.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kShareAllowedAway = 0.05;
#else
constexpr double kShareAllowedAway = 0.005;
#endif

class PlaybackSyncDeviceTest : public PlaybackSyncTest, public ::testing::WithParamInterface<const char*> { };

// Over a minute of an H.264 stream, each picture comes within 40 ms of the sound the device plays
// as it comes, at every moment rather than on the whole: a device that falls behind its clock
// shows as a drift here long before the median moves. Every device that plays in real time here
// (ALSA's only PCM here, its "null" one, takes sound as fast as it is written).
TEST_P(PlaybackSyncDeviceTest, EveryPictureComesWithTheSoundPlayingThen)
{
    QUELLAR_REQUIRE_TOOL("ffmpeg", "ffmpeg");
    const std::string kind = GetParam();
    if (kind == "sdl")
        setenv("SDL_AUDIODRIVER", "dummy", 1);
    const std::unique_ptr<WaveDevice> output = MakeWaveDevice(kind == "wav" ? "wav:" + (folder.path() / "sound.wav").string() : kind);
    ASSERT_TRUE(output);
    HeardFrameDevice sound(*output);
    device = &sound;
    TimedPictureWindow::heard = [&sound] { return sound.HeardFrame(); };
    constexpr int32_t kMinute = 1500;
    const std::vector<TimedPictureWindow::Shown> shown = Play(MakeStream("H264", kMinute), kMinute);
    TimedPictureWindow::heard = nullptr;
    device = nullptr;
    if (kind == "sdl")
        unsetenv("SDL_AUDIODRIVER");

    std::vector<double> lateness;
    for (const TimedPictureWindow::Shown& picture : shown) {
        if (picture.heardFrame)
            lateness.push_back(double(*picture.heardFrame - picture.time * kRate / kTicksPerSecond) * 1000 / kRate);
    }
    ASSERT_FALSE(lateness.empty());
    const auto [earliest, latest] = std::minmax_element(lateness.begin(), lateness.end());
    const auto outside = std::count_if(lateness.begin(), lateness.end(), [](double ms) { return ms < -40 || ms > 40; });
    std::vector<double> sorted = lateness;
    std::sort(sorted.begin(), sorted.end());
    std::printf("%s: %zu of %d pictures shown, %zu against the sound playing: %.1f .. %.1f ms after it (median %.1f), "
                "%zu more than 40 ms away\n",
        kind.c_str(), shown.size(), kMinute, lateness.size(), *earliest, *latest, sorted[sorted.size() / 2], size_t(outside));
    EXPECT_LE(double(outside), double(lateness.size()) * kShareAllowedAway)
        << "pictures more than 40 ms from their sound";
    EXPECT_GE(lateness.size(), size_t(kMinute * 99 / 100)) << "pictures shown against the sound";
}

INSTANTIATE_TEST_SUITE_P(Devices, PlaybackSyncDeviceTest, ::testing::Values("null", "wav", "sdl"));

} // namespace
} // namespace quellar::testing
