/*
 * Tests a decoder that builds a filter graph for its input type and hands the graph's output to a
 * connected receiver. The calls have an order: connect the output, set the input type to build the
 * graph, flush to run it, feed packets, disconnect. The first group of tests installs small
 * filters of its own, so that graph builds can be counted and a stop observed. The second group
 * runs the libavcodec filters on media made by scripts and compares the result with reference
 * output. Both use a platform context, which holds the filter installation, and a recorder that
 * keeps the samples it is given.
 */
#include "codecs/CodecsClasses.h"
#include "media/decode/DecoderInterfaces.h"
#include "platform/linux/PlatformContext.h"
#include "platform/linux/dshow/DShowDecoder.h"
#include "platform/linux/dshow/DShowDecoderTypeCorrector.h"
#include "platform/linux/dshow/LibavDecoders.h"
#include "platform/linux/system/LoaderSearch.h"
#include "platform/linux/testing/LoaderHooks.h"
#include "tests/media/FakeGraph.h"
#include "tests/platform/dshow/AudioStreamSupport.h"
#include "tests/platform/dshow/GraphTestSupport.h"
#include "tests/platform/dshow/H264StreamSupport.h"
#include "tests/support/ExternalTool.h"
#include "tests/support/MadeMedia.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <string_view>

using namespace quellar;
using namespace quellar::testing;

namespace {

constexpr Guid kFakeDecoderClass = Guid::Make(0x7e573001, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);
// An audio subtype is the wave format tag turned into a GUID: 0x55 for MP3, 0x2000 for AC-3.
constexpr Guid kMp3 = FourCCGuid(0x55);
constexpr Guid kAc3 = FourCCGuid(0x2000);

// Whether a library whose file name starts with `name` is mapped into this process.
bool Mapped(std::string_view name)
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        // Compares only from the last slash on, so "libavcodec.so" also matches a file name with a
        // version number after it. Mappings without a path have no slash and are passed over.
        const size_t slash = line.rfind('/');
        if (slash != std::string::npos && line.compare(slash + 1, name.size(), name) == 0)
            return true;
    }
    return false;
}

// The next stage: keeps what reaches it. It takes the samples itself rather than through a
// destination allocator.
class Recorder final
    : public ObjectBase
    , public MediaReceiverInterface {
public:
    struct Sample {
        std::vector<uint8_t> bytes;
        Ticks start;
        uint32_t flags;
    };

    Recorder()
        : MediaReceiverInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == MediaReceiverInterface::kId || id == kAnyInterfaceId || id == MediaInterfaceIds::DestMediaAllocator
            ? static_cast<MediaReceiverInterface*>(this)
            : nullptr;
    }
    ResultCode SetInputType(MediaFormatInterface* type) override
    {
        types.emplace_back(type);
        return 0;
    }
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override
    {
        // The bytes are copied, because the sender may reuse its buffer once this call returns.
        samples.push_back({std::vector<uint8_t>(data, data + size), start, flags});
        return 0;
    }
    ResultCode Flush() override
    {
        ++flushes;
        return 0;
    }
    ResultCode Disconnect() override
    {
        ++disconnects;
        return 0;
    }

    std::vector<QuellarPtr<MediaFormatInterface>> types;
    std::vector<Sample> samples;
    int32_t flushes = 0;
    int32_t disconnects = 0;
};

// A device decoder that only connects MP3 to PCM, and runs `onStop` while the graph stops it.
class StopProbe final : public BaseFilter {
public:
    static constexpr Guid kClassId = Guid::Make(0x7e573002, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2);

    StopProbe(const TestType& output, std::function<void()> onStop)
        : BaseFilter(u"StopProbe", lock_, kClassId)
        , input_(this, lock_)
        , output_(this, lock_, output)
        , onStop_(std::move(onStop))
    {
    }

    int32_t GetPinCount() override { return 2; }
    BasePin* GetPin(int32_t n) override
    {
        // The casts give the two pin classes a common type for the conditional. Any index other
        // than 0 and 1 gives null.
        return n == 0 ? static_cast<BasePin*>(&input_) : n == 1 ? static_cast<BasePin*>(&output_) : nullptr;
    }
    HRESULT Stop() override
    {
        // Runs before the base class stops anything and on the thread that called Stop, which
        // therefore waits until the callback returns.
        if (onStop_)
            onStop_();
        return BaseFilter::Stop();
    }

private:
    class Input final : public BaseInputPin {
    public:
        Input(BaseFilter* filter, std::recursive_mutex& lock)
            : BaseInputPin(filter, lock, u"In", PinDirection::Input)
        {
        }
        HRESULT CheckMediaType(const MediaTypeRecord* type) override { return TakesSubtype({kMp3}, type); }
        HRESULT GetMediaType(int32_t position, MediaTypeRecord*) override
        {
            // This pin proposes no types of its own, so a connection has to bring one for
            // CheckMediaType to judge.
            return position < 0 ? Hr::Fail : Hr::NoMoreItems;
        }
    };
    class Output final : public BaseOutputPin {
    public:
        Output(BaseFilter* filter, std::recursive_mutex& lock, const TestType& type)
            : BaseOutputPin(filter, lock, u"Out", PinDirection::Output)
            , type_(type)
        {
        }
        HRESULT CheckMediaType(const MediaTypeRecord* type) override
        {
            // Compares the whole type, not just the subtype: PCM at another rate or channel count
            // is refused.
            return type && EqualMediaTypes(*type_.get(), *type) ? Hr::Ok : Hr::Fail;
        }
        HRESULT GetMediaType(int32_t position, MediaTypeRecord* type) override
        {
            if (position < 0 || !type)
                return Hr::Fail;
            // There is one type to offer, at position 0. Position 1 ends the list, while a
            // negative position or a null target is an error.
            if (position > 0)
                return Hr::NoMoreItems;
            return CopyMediaType(type, type_.get()) ? Hr::Ok : Hr::Fail;
        }
        HRESULT DecideBufferSize(IMemAllocator* allocator, AllocatorProperties* request) override
        {
            return SetSmallBuffers(allocator, request);
        }

    private:
        // A copy, so the pin does not depend on the type passed to the constructor staying alive.
        TestType type_;
    };

    // Declared before the pins, which take a reference to it, so it is built before them and
    // destroyed after them.
    std::recursive_mutex lock_;
    Input input_;
    Output output_;
    std::function<void()> onStop_;
};

// A services object with the media and platform classes, a data folder for the device root and a
// platform context whose filter installation the tests fill.
class DShowDecoderTest : public GraphDataFixture {
protected:
    void SetUp() override
    {
        // The context is in place before the base fixture sets up, so whatever is created from
        // then on can find it.
        context_ = std::make_unique<PlatformContext>();
        SetStartupInstance(context_.get());
        GraphDataFixture::SetUp();
        types = Create<DSTypeConstructorInterface>();
        recorder = new Recorder;
        recorderView = QuellarPtr<MediaReceiverInterface>(recorder);
    }

    void TearDown() override
    {
        // Takes things down in the reverse order: the decoder and its graph go while the context
        // still exists, and the startup pointer is cleared before the context is destroyed, so it
        // does not point at a dead object.
        decoder = nullptr;
        recorderView = nullptr;
        types = nullptr;
        GraphDataFixture::TearDown();
        SetStartupInstance(nullptr);
        context_.reset();
    }

    FilterRegistry& installation() { return context_->filterInstallation(); }

    // Only a pass-through "decoder" of MP3 into 16-bit PCM is installed; it counts how often it is made.
    void InstallFakeDecoder()
    {
        // With both libavcodec filters gone, a graph for MP3 has to use the fake one, which makes
        // the count and the status name predictable.
        installation().Remove(LibavVideoDecoder::kClassId);
        installation().Remove(LibavAudioDecoder::kClassId);
        FilterRegistration entry;
        entry.classId = kFakeDecoderClass;
        entry.friendlyName = u"Fake Decoder";
        entry.merit = 0x800000;
        entry.inputTypes.push_back({MediaGuids::MajorAudio, kMp3});
        // Refers to the fixture's counter and PCM type by pointer. The installation holding this
        // factory belongs to the context, which TearDown destroys while the fixture still exists.
        entry.factory = [this]() -> IBaseFilter* {
            ++made;
            return new PassThrough(kFakeDecoderClass, {kMp3}, &pcm);
        };
        installation().Add(std::move(entry));
    }

    // Uses the type constructor made in SetUp, so it works only between SetUp and TearDown.
    QuellarPtr<MediaTypeInterface> ObjectOf(const MediaTypeRecord& record)
    {
        QuellarPtr<MediaTypeInterface> type;
        types->CopyMediaType(type, &record);
        return type;
    }

    // Two calls with the same rate give separate objects with equal contents; the rate is the one
    // thing that can make the types differ.
    QuellarPtr<MediaTypeInterface> Mp3Type(uint32_t rate)
    {
        TestType type = WaveType(kMp3, 1, rate, 0, 1, 16'000);
        return ObjectOf(*type.get());
    }

    // The decoder of implementation index 3, connected to the recorder.
    void MakeDecoder()
    {
        decoder = Create<MediaDecoderInterface>(MediaDecoderInterface::kId, 3);
        // A failed ASSERT leaves only this helper. Callers go on to use the decoder pointer
        // without checking it.
        ASSERT_TRUE(decoder);
        QueryAs<MediaOutputConnectInterface>(decoder)->ConnectOutput(recorder);
    }

    std::u16string StatusText()
    {
        QuellarPtr<QuellarUString> text;
        QueryAs<StatusTextInterface>(decoder)->GetStatusText(text);
        // A null text and an empty one both come back as an empty string, so callers cannot tell
        // them apart.
        return text ? std::u16string(text->text(), size_t(text->length())) : std::u16string();
    }

    void WriteSwitchOffFile(const std::string& text)
    {
        // The folder name is joined by plain concatenation, so folder_ has to end with its own
        // slash.
        std::filesystem::create_directories(folder_ + "QuellarTV");
        // Opening truncates the file, and binary mode with no line end added means it holds
        // exactly the given text.
        std::ofstream(folder_ + "QuellarTV/QuellarTV_DShowDecoder", std::ios::binary) << text;
    }

    QuellarPtr<DSTypeConstructorInterface> types;
    QuellarPtr<MediaDecoderInterface> decoder;
    // A plain pointer for reading what was recorded. The reference that keeps the object alive is
    // recorderView.
    Recorder* recorder = nullptr;
    QuellarPtr<MediaReceiverInterface> recorderView;
    // Mono 16-bit PCM: 1 channel x 2 bytes gives the block align of 2, and 44,100 x 2 gives 88,200
    // bytes a second.
    TestType pcm = WaveType(MediaGuids::SubtypePCM, 1, 44'100, 16, 2, 88'200);
    // Counted up by the fake decoder's factory, which tells a graph that was kept from one that
    // was built again.
    int32_t made = 0;

private:
    std::unique_ptr<PlatformContext> context_;
};

TEST_F(DShowDecoderTest, ItIsImplementationThreeWithItsViews)
{
    MakeDecoder();
    const auto info = QueryAs<ClassInfoInterface>(decoder);
    ASSERT_TRUE(info);
    EXPECT_STREQ(info->GetClassName(), "DShowDecoder");
    EXPECT_EQ(info->GetPrimaryInterfaceId(), MediaDecoderInterface::kId);
    // The ids are written as numbers, so a changed interface constant fails here even though
    // everything still compiles.
    for (const InterfaceId id : {1, 269, 270, 300, 302, 314, 329, 330, 504, 528, 579, 1137})
        EXPECT_NE(decoder->QueryInterface(id), nullptr) << id;
}

TEST_F(DShowDecoderTest, TheGraphKindFollowsTheMajorTypeAndTheDvdSubtype)
{
    struct Case {
        Guid major;
        Guid subtype;
        DShowGraphKind kind;
    };
    // The subtype tells the two DVD kinds apart: MPEG-1 and MPEG-2 video give DvdVideo, AC-3 gives
    // DvdOther. The last row has an audio subtype under the text major type and gives Any, so the
    // subtype alone does not make a graph an audio one.
    const Case cases[] = {
        {MediaGuids::MajorVideo, MediaGuids::SubtypeAVC1, DShowGraphKind::Video},
        {MediaGuids::MajorAudio, kMp3, DShowGraphKind::Audio},
        {MediaGuids::MajorDvdEncryptedPack, MediaGuids::SubtypeMPEG2Video, DShowGraphKind::DvdVideo},
        {MediaGuids::MajorDvdEncryptedPack, MediaGuids::SubtypeMPEG1Video, DShowGraphKind::DvdVideo},
        {MediaGuids::MajorDvdEncryptedPack, kAc3, DShowGraphKind::DvdOther},
        {MediaGuids::MajorText, kMp3, DShowGraphKind::Any},
    };
    for (const Case& c : cases) {
        // Only the two GUIDs are filled in and the rest stays zero; the function is static, so no
        // decoder is needed either.
        MediaTypeRecord type {};
        type.majortype = c.major;
        type.subtype = c.subtype;
        EXPECT_EQ(DShowDecoder::GetGraphKind(type), c.kind);
    }
}

TEST_F(DShowDecoderTest, EqualTypesBuildOneGraphAndTheStatusNamesTheDecoder)
{
    InstallFakeDecoder();
    MakeDecoder();
    // No type has been set, so there is no graph and nothing to name.
    EXPECT_EQ(StatusText(), u"");
    ASSERT_EQ(decoder->SetInputType(Mp3Type(44'100).get()), 0);
    EXPECT_EQ(made, 1);
    // The graph named the decoder it inserted from the installation after its entry.
    const std::u16string name = StatusText();
    EXPECT_EQ(name, u"Fake Decoder");
    ASSERT_EQ(decoder->Flush(), 0);
    const uint8_t packet[4] = {1, 2, 3, 4};
    EXPECT_EQ(decoder->Receive(packet, 4, 0, 0), 0);
    // The same type again leaves the running graph alone.
    EXPECT_EQ(decoder->SetInputType(Mp3Type(44'100).get()), 0);
    // The second type is a new object with the same contents, so a count still at 1 shows that
    // types are compared by value and not by pointer.
    EXPECT_EQ(made, 1);
    EXPECT_EQ(StatusText(), name);
    // There is no second flush before this packet, so it passes only if the graph was left
    // running. Its time of 400,000 ticks is 40 ms, at 10,000,000 ticks a second.
    EXPECT_EQ(decoder->Receive(packet, 4, 400'000, 0), 0);
    ASSERT_EQ(recorder->samples.size(), 2u);
    EXPECT_EQ(recorder->samples[1].start, 400'000);
    EXPECT_EQ(recorder->samples[1].bytes, std::vector<uint8_t>(packet, packet + 4));
    EXPECT_EQ(decoder->Disconnect(), 0);
    EXPECT_EQ(recorder->disconnects, 1);
    EXPECT_EQ(StatusText(), u"");
}

TEST_F(DShowDecoderTest, ADifferentTypeStopsTheGraphAndTheNextFlushRunsIt)
{
    InstallFakeDecoder();
    MakeDecoder();
    ASSERT_EQ(decoder->SetInputType(Mp3Type(44'100).get()), 0);
    ASSERT_EQ(decoder->Flush(), 0);
    const uint8_t packet[4] = {1, 2, 3, 4};
    ASSERT_EQ(decoder->Receive(packet, 4, 0, 0), 0);
    ASSERT_EQ(decoder->SetInputType(Mp3Type(22'050).get()), 0);
    // The status names a decoder already, so the graph for the new type is in place and only lacks
    // the flush that runs it.
    EXPECT_FALSE(StatusText().empty());
    // Stopped: nothing enters until a flush runs the graph again.
    EXPECT_EQ(decoder->Receive(packet, 4, 400'000, 0), -1);
    EXPECT_EQ(recorder->samples.size(), 1u);
    ASSERT_EQ(decoder->Flush(), 0);
    EXPECT_EQ(decoder->Receive(packet, 4, 800'000, 0), 0);
    // Two and not three: the packet refused at 400,000 was not kept and delivered after the flush.
    EXPECT_EQ(recorder->samples.size(), 2u);
}

TEST_F(DShowDecoderTest, ReceiveBeforeTheFirstFlushDeliversNothingAndAnUntimedFirstSampleIsDropped)
{
    InstallFakeDecoder();
    MakeDecoder();
    ASSERT_EQ(decoder->SetInputType(Mp3Type(44'100).get()), 0);
    const uint8_t packet[4] = {1, 2, 3, 4};
    EXPECT_EQ(decoder->Receive(packet, 4, 0, 0), -1);
    EXPECT_TRUE(recorder->samples.empty());
    ASSERT_EQ(decoder->Flush(), 0);
    // The result is 1, which is not a failure, yet nothing reaches the recorder. The flag marks
    // the sample as untimed, so the start of 0 beside it does not count as a time.
    EXPECT_EQ(decoder->Receive(packet, 4, 0, SampleFlags::NoTime), 1);
    EXPECT_TRUE(recorder->samples.empty());
    // The dropped sample leaves the graph usable: the next one has a time and passes without
    // another flush.
    EXPECT_EQ(decoder->Receive(packet, 4, 200'000, 0), 0);
    EXPECT_EQ(recorder->samples.size(), 1u);
}

TEST_F(DShowDecoderTest, DisconnectLetsTheCodecLockGoWhileTheGraphStops)
{
    // Takes away the other MP3 decoder, so the graph has to use the probe.
    installation().Remove(LibavAudioDecoder::kClassId);
    bool tookTheLock = false;
    // Turned on just before Disconnect, so that a stop before that point does not start the check.
    bool stopping = false;
    FilterRegistration entry;
    entry.classId = StopProbe::kClassId;
    entry.friendlyName = u"Stop Probe";
    entry.merit = 0x800000;
    entry.inputTypes.push_back({MediaGuids::MajorAudio, kMp3});
    entry.factory = [&]() -> IBaseFilter* {
        return new StopProbe(pcm, [&] {
            // Once: the graph is stopped again, under the lock, when it is destroyed.
            if (!std::exchange(stopping, false))
                return;
            // The status text takes the codec's lock on another thread.
            auto other = std::async(std::launch::async, [&] { return StatusText(); });
            // This thread is still inside Disconnect here. If Disconnect held the lock during the
            // stop, the other thread could not finish and the wait would time out with the flag
            // left false.
            tookTheLock = other.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        });
    };
    installation().Add(std::move(entry));
    MakeDecoder();
    ASSERT_EQ(decoder->SetInputType(Mp3Type(44'100).get()), 0);
    ASSERT_EQ(decoder->Flush(), 0);
    stopping = true;
    EXPECT_EQ(decoder->Disconnect(), 0);
    EXPECT_TRUE(tookTheLock);
}

TEST_F(DShowDecoderTest, TheSwitchOffFileHoldingZeroRefusesEveryType)
{
    InstallFakeDecoder();
    struct Case {
        const char* text;
        ResultCode result;
    };
    // Only the exact text "0" switches the decoder off. "00" would also be zero as a number, but
    // it is accepted, so the content is compared as text.
    for (const Case c : {Case {"0", -1}, Case {"1", 0}, Case {"00", 0}}) {
        WriteSwitchOffFile(c.text);
        // A new decoder is made after each write, so the test holds whether the file is read at
        // creation or when the type is set.
        MakeDecoder();
        EXPECT_EQ(decoder->SetInputType(Mp3Type(44'100).get()), c.result) << c.text;
        decoder = nullptr;
    }
}

TEST_F(DShowDecoderTest, ATypeNoInstalledDecoderTakesIsRefusedWithTheGraphsResult)
{
    InstallFakeDecoder();
    MakeDecoder();
    TestType ac3 = WaveType(kAc3, 2, 48'000, 0, 1, 24'000);
    // Any negative result will do, because the code is the graph's own and not one the decoder
    // chooses.
    EXPECT_LT(decoder->SetInputType(ObjectOf(*ac3.get()).get()), 0);
    const uint8_t packet[4] = {1, 2, 3, 4};
    // The refused type leaves no graph behind, so the packet is turned away as not configured.
    EXPECT_EQ(decoder->Receive(packet, 4, 0, 0), Result::NotConfigured);
}

TEST_F(DShowDecoderTest, WithoutAPlatformContextThereIsNoGraph)
{
    // Clears only the startup pointer; the context object lives on until TearDown. The decoder can
    // still be created, and the lack shows when a type is set.
    SetStartupInstance(nullptr);
    MakeDecoder();
    EXPECT_EQ(decoder->SetInputType(Mp3Type(44'100).get()), Result::NotConfigured);
}

// A next node that takes only decoded audio, into the recorder.
class PcmNextNode final
    : public ObjectBase
    , public MediaTransNodeInterface {
public:
    explicit PcmNextNode(MediaReceiverInterface* target)
        : MediaTransNodeInterface(ownRefBlock())
        , target_(target)
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == 1 || id == MediaTransNodeInterface::kId || id == MediaTransNodeInterface::kAltId
            ? static_cast<MediaTransNodeInterface*>(this)
            : nullptr;
    }

    ResultCode AddStream(MediaOutputConnectInterface* stream) override
    {
        // Each step may come up empty: the stream may have no output type interface, it may give
        // no type, or the type may have no record. All three end with a null record and are
        // refused below.
        QuellarPtr<MediaFormatInterface> type;
        if (const auto typed = QueryAs<MediaOutputTypeInterface>(stream))
            typed->GetOutputType(type);
        QuellarPtr<MediaTypeInterface> record;
        if (type)
            type->ToMediaType(record);
        // The check comes before ConnectOutput, so a stream that is still compressed is never
        // joined to the target.
        if (!record || record->GetRecord()->subtype != MediaGuids::SubtypePCM)
            return Result::Failed;
        return stream->ConnectOutput(target_.get());
    }
    ResultCode RemoveStream(MediaOutputConnectInterface*) override { return 0; }
    ResultCode Flush() override { return 0; }

private:
    QuellarPtr<MediaReceiverInterface> target_;
};

// One packet of a stream file: the byte offset where it starts and its length in bytes.
struct Packet {
    size_t position;
    int32_t size;
};

// The libavcodec decoders installed, the system's own decoders at the indexes before, and the
// test's audio made by ffmpeg.
class DShowDecoderFfmpegTest : public DShowDecoderTest {
protected:
    // The type the device class asks about: 32 kHz mono AAC with its AudioSpecificConfig.
    static TestType AacProbeType()
    {
        TestType probe = WaveType(FourCCGuid(0xAAC0), 1, 32'000, 16, 2, 64'000);
        const uint8_t extra[] = {0x2C, 0x0A, 0x88, 0x00};
        // The count at CbSize has to equal the bytes appended after the fixed block, 4 here,
        // because a reader uses it to find the config.
        LE::Put16(&probe.block[Wfx::CbSize], sizeof extra);
        probe.block.insert(probe.block.end(), std::begin(extra), std::end(extra));
        return probe;
    }

    static void SetUpTestSuite()
    {
        // Runs once for the whole suite; the folder is static so that the static readers below can
        // use it.
        folder = MadeMedia({"tests/platform/dshow/make-decoder-audio.sh", "tests/platform/dshow/make-graph-media.sh"});
    }

    void BeforeInitialize(ClassRegistry& registry) override
    {
        DShowDecoderTest::BeforeInitialize(registry);
        // Adds the codec classes to those of the base fixture, so the decoder stage has other
        // implementations to pass over before it settles on this one.
        RegisterCodecsClasses(registry);
    }

    static std::vector<uint8_t> Read(const std::string& name)
    {
        // A file that cannot be opened gives an empty vector and no error.
        std::ifstream in(folder / name, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

    static std::vector<int16_t> Pcm(const std::string& name)
    {
        const std::vector<uint8_t> bytes = Read(name);
        // Two bytes make one little-endian sample, and an odd last byte is dropped: 5 bytes give 2
        // samples.
        std::vector<int16_t> pcm(bytes.size() / 2);
        for (size_t n = 0; n < pcm.size(); ++n)
            pcm[n] = int16_t(LE::U16(&bytes[2 * n]));
        return pcm;
    }

    // ffprobe's packets: size and position on each line that starts with them.
    static std::vector<Packet> Packets(const std::string& name)
    {
        std::vector<Packet> packets;
        std::ifstream list(folder / name);
        for (std::string line; std::getline(list, line);) {
            std::istringstream fields(line);
            std::string size;
            std::string position;
            // The list has the size first and the position second, the other way round from
            // Packet: a line "417,1044" becomes position 1044, size 417. Further fields are
            // ignored.
            std::getline(fields, size, ',');
            std::getline(fields, position, ',');
            // Skips lines without both fields and those whose size does not begin with a digit.
            // The cast is needed because isdigit is undefined for negative char values.
            if (size.empty() || position.empty() || !std::isdigit(static_cast<unsigned char>(size[0])))
                continue;
            packets.push_back({size_t(std::stoull(position)), std::stoi(size)});
        }
        return packets;
    }

    // Feeds the frames, each `frameTicks` after the one before, and joins the PCM that came out.
    std::vector<int16_t> Decode(MediaReceiverInterface* input, const std::vector<std::vector<uint8_t>>& frames,
        Ticks frameTicks)
    {
        // The flush is what runs the graph; without it the first packet would be refused.
        EXPECT_EQ(input->Flush(), 0);
        for (size_t n = 0; n < frames.size(); ++n)
            EXPECT_EQ(input->Receive(frames[n].data(), int32_t(frames[n].size()), Ticks(n) * frameTicks, 0), 0) << n;
        std::vector<int16_t> pcm;
        // Joins everything recorded so far, so a test that decodes twice has to clear the samples
        // in between. Nothing is drained at the end: only output delivered by the last Receive
        // counts.
        for (const Recorder::Sample& block : recorder->samples) {
            for (size_t at = 0; at + 1 < block.bytes.size(); at += 2)
                pcm.push_back(int16_t(LE::U16(&block.bytes[at])));
        }
        return pcm;
    }

    std::vector<std::vector<uint8_t>> Frames(const std::string& stream, const std::string& list)
    {
        const std::vector<uint8_t> bytes = Read(stream);
        std::vector<std::vector<uint8_t>> frames;
        for (const Packet& packet : Packets(list)) {
            // A packet that would run past the end of the file is left out, so the result can be
            // shorter than the list.
            if (packet.position + size_t(packet.size) <= bytes.size())
                frames.emplace_back(bytes.begin() + ptrdiff_t(packet.position),
                    bytes.begin() + ptrdiff_t(packet.position + size_t(packet.size)));
        }
        return frames;
    }

    // The baseline H.264 stream's access units, by ffprobe's sizes.
    std::vector<std::vector<uint8_t>> BaselineUnits()
    {
        const std::vector<uint8_t> bytes = Read("baseline.h264");
        std::vector<std::vector<uint8_t>> units;
        std::ifstream list(folder / "baseline.csv");
        size_t offset = 0;
        for (std::string line; std::getline(list, line);) {
            // Reads the number after the first comma. On a line without one, find gives npos, and
            // adding 1 wraps to 0, so the whole line is read as the number.
            const size_t size = std::stoul(line.substr(line.find(',') + 1));
            // The units lie back to back, so each one starts where the sizes before it add up to.
            // A size that runs past the file ends the list.
            if (offset + size > bytes.size())
                break;
            units.emplace_back(bytes.begin() + ptrdiff_t(offset), bytes.begin() + ptrdiff_t(offset + size));
            offset += size;
        }
        return units;
    }

    static TestType AacType(const AdtsStream& stream)
    {
        TestType type = WaveType(FourCCGuid(0xAAC0), uint16_t(stream.channels), uint32_t(stream.rate), 16,
            uint16_t(2 * stream.channels), 16'000);
        // Two config bytes are appended, and the count at CbSize has to say the same. The block
        // align is 16-bit PCM's: 4 for two channels.
        LE::Put16(&type.block[Wfx::CbSize], 2);
        type.block.insert(type.block.end(), stream.config, stream.config + 2);
        return type;
    }

    static inline std::filesystem::path folder;
};

TEST_F(DShowDecoderFfmpegTest, TheDecoderStageTakesDShowDecoderForAacAndItGivesFfmpegsPcm)
{
    const AdtsStream stream = ParseAdts(Read("sine.aac"));
    ASSERT_GT(stream.frames.size(), 50u);
    TestType type = AacType(stream);
    // The fake takes its own reference within this statement, before the temporary type object
    // goes away.
    auto* upstream = new FakeUpstream(QuellarPtr<MediaFormatInterface>(ObjectOf(*type.get()).get()));
    QuellarPtr<MediaOutputConnectInterface> upstreamView(upstream);
    auto* next = new PcmNextNode(recorder);
    QuellarPtr<MediaTransNodeInterface> nextView(next);
    auto stage = Create<DecoderStageInterface>();
    ASSERT_TRUE(stage);
    // The next node is connected before the decoder is built, so that the build can offer it the
    // decoder's output. That node refuses anything but PCM.
    QueryAs<MediaTransConnectInterface>(stage)->Connect(next);
    ASSERT_GE(stage->BuildDecoder(upstream), 0);
    QuellarPtr<MediaDecoderInterface> used;
    stage->GetDecoder(used);
    const auto info = QueryAs<ClassInfoInterface>(used);
    ASSERT_TRUE(info);
    EXPECT_STREQ(info->GetClassName(), "DShowDecoder");

    // An AAC frame holds 1024 samples for each channel, so its length in ticks is 1024 x
    // 10,000,000 / rate; at 44,100 Hz that is 232,199, with the fraction cut off.
    const std::vector<int16_t> decoded = Decode(stage.get(), stream.frames, Ticks(1024) * 10'000'000 / stream.rate);
    // A difference of 1 in a sample value leaves room for rounding and nothing more.
    EXPECT_LE(LargestDifference(decoded, Pcm("sine-aac.pcm")), 1);
    stage->Disconnect();
}

TEST_F(DShowDecoderFfmpegTest, TheAacProbeTypeCanBeDecoded)
{
    TestType probe = AacProbeType();
    const auto stage = Create<DecoderStageInterface>();
    ASSERT_TRUE(stage);
    EXPECT_EQ(stage->CanDecode(ObjectOf(*probe.get()).get()), 0);
}

// The client asks at start whether AAC decodes, long before a stream plays: the graph answers from
// the decoders' input types and leaves libavcodec, with the hundred libraries it pulls in, unloaded
// until a decoder gets its first packet.
TEST_F(DShowDecoderFfmpegTest, TheAacProbeLoadsNoCodecLibraryUntilAPacketComes)
{
    // A process of its own: an earlier test of this one may have loaded the library.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each failing step returns its own number from 1 to 5, so the exit code of the child process
    // tells which one it was.
    const auto probeThenDecode = [this] {
        if (Mapped("libavcodec.so"))
            return 1;
        TestType probe = AacProbeType();
        if (Create<DecoderStageInterface>()->CanDecode(ObjectOf(*probe.get()).get()) != 0)
            return 2;
        if (Mapped("libavcodec.so"))
            return 3;
        const AdtsStream stream = ParseAdts(Read("sine.aac"));
        MakeDecoder();
        TestType type = AacType(stream);
        // Building the graph must not load the library either; only the packets fed below may.
        if (decoder->SetInputType(ObjectOf(*type.get()).get()) != 0 || Mapped("libavcodec.so"))
            return 4;
        const std::vector<int16_t> decoded = Decode(decoder.get(), stream.frames, Ticks(1024) * 10'000'000 / stream.rate);
        // The library has to be mapped by now. This also shows that the name searched for is
        // right, without which the earlier checks would pass for nothing.
        if (LargestDifference(decoded, Pcm("sine-aac.pcm")) > 1 || !Mapped("libavcodec.so"))
            return 5;
        decoder->Disconnect();
        return 0;
    };
    // The threadsafe style starts the test program afresh for the child, so its mappings hold
    // nothing from earlier tests. std::exit does not unwind the stack or run TearDown, which is
    // why the lambda disconnects the decoder itself.
    EXPECT_EXIT(std::exit(probeThenDecode()), ::testing::ExitedWithCode(0), "");
}

// The probe asks long before a decoder loads libavcodec, so its answer comes from where the system
// loader would look: with the libraries hidden from the loader's search (a machine without them)
// AAC is absent, and the service is never told that the client plays it; with them in a folder of
// the search it is present.
TEST_F(DShowDecoderFfmpegTest, TheAacProbeAnswersWhetherTheLoaderWouldFindTheLibrary)
{
    TempFolder hidden;
    TempFolder present;
    // The libraries' files as the system has them, linked into a folder of their own.
    const std::regex libav(R"(lib(avcodec|avutil)\.so\.[0-9]+)");
    const host::LoaderSearch system = host::LoaderSearch::OfThisProcess();
    for (const std::string& folder : system.defaultFolders) {
        std::error_code missing;
        // With an error code passed in, a folder that does not exist gives an empty range instead
        // of an exception.
        for (const auto& entry : std::filesystem::directory_iterator(folder, missing)) {
            const std::string name = entry.path().filename().string();
            // The first folder that has a given name wins, since creating a second link of that
            // name would fail.
            if (std::regex_match(name, libav) && !std::filesystem::exists(present.path() / name))
                std::filesystem::create_symlink(entry.path(), present.path() / name);
        }
    }
    // Exactly one file each for avcodec and avutil. If either were missing, the case that expects
    // the libraries to be found would prove nothing.
    ASSERT_EQ(std::distance(std::filesystem::directory_iterator(present.path()), {}), 2);
    struct Case {
        const char* what;
        host::LoaderSearch search;
        bool decodes;
    };
    // The hidden case points all three places, library path, cache and default folders, at an
    // empty folder or at a cache file that is not there. The second case has the links only in the
    // library path and lists no default folders.
    const Case cases[] = {
        {"hidden", {hidden.path().string(), hidden.path().string() + "/ld.so.cache", {hidden.path().string()}}, false},
        {"in a library-path folder", {present.path().string(), "", {}}, true},
        {"the system's own search", system, true},
    };
    TestType probe = AacProbeType();
    for (const Case& c : cases) {
        SetLoaderSearch(&c.search);
        const ResultCode decodes = Create<DecoderStageInterface>()->CanDecode(ObjectOf(*probe.get()).get());
        // Reset straight after the call and before the check, because the setting is a pointer
        // into this case and must not affect what runs later.
        SetLoaderSearch(nullptr);
        EXPECT_EQ(decodes >= 0, c.decodes) << c.what << ": " << decodes;
    }
}

TEST_F(DShowDecoderFfmpegTest, Mp3AndAc3GiveFfmpegsPcm)
{
    struct Case {
        const char* name;
        Guid subtype;
        Ticks frameTicks;
        // ffmpeg leaves out the encoder's delay that the first MP3 packet names.
        int32_t offset;
    };
    // MP3 has 1152 samples a frame and AC-3 has 1536, which at 44,100 Hz gives 261,224 and 348,299
    // ticks, rounded down.
    for (const Case& c : {Case {"mp3", kMp3, Ticks(1152) * 10'000'000 / 44'100, -1105},
             Case {"ac3", kAc3, Ticks(1536) * 10'000'000 / 44'100, 0}}) {
        SCOPED_TRACE(c.name);
        // Decode joins all that was recorded, so the MP3 samples would otherwise end up in front
        // of the AC-3 ones.
        recorder->samples.clear();
        // The names follow one pattern: for mp3, the stream is sine.mp3, its packet list
        // sine-mp3.csv and its reference sine-mp3.pcm.
        const auto frames = Frames(std::string("sine.") + c.name, std::string("sine-") + c.name + ".csv");
        ASSERT_GT(frames.size(), 30u);
        MakeDecoder();
        TestType type = WaveType(c.subtype, 1, 44'100, 0, 1, 16'000);
        ASSERT_EQ(decoder->SetInputType(ObjectOf(*type.get()).get()), 0);
        const std::vector<int16_t> decoded = Decode(decoder.get(), frames, c.frameTicks);
        const std::vector<int16_t> reference = Pcm(std::string("sine-") + c.name + ".pcm");
        EXPECT_LE(LargestDifference(decoded, reference, {c.offset}), 1);
        decoder->Disconnect();
        decoder = nullptr;
    }
}

TEST_F(DShowDecoderFfmpegTest, H264GivesFfmpegsPictures)
{
    const std::vector<std::vector<uint8_t>> units = BaselineUnits();
    const std::vector<uint8_t> reference = Read("baseline.yuv");
    // A 176 x 144 picture in I420 takes 25,344 bytes of luma and two chroma planes of 6,336,
    // together 38,016. The reference has to hold one picture for each access unit.
    ASSERT_EQ(reference.size(), units.size() * 176 * 144 * 3 / 2);
    MakeDecoder();
    TestType type = VideoInfoType(FourCCGuid(FourCC("H264")), 176, 144, 400'000, 24);
    ASSERT_EQ(decoder->SetInputType(ObjectOf(*type.get()).get()), 0);
    ASSERT_EQ(decoder->Flush(), 0);
    for (size_t n = 0; n < units.size(); ++n)
        ASSERT_EQ(decoder->Receive(units[n].data(), int32_t(units[n].size()), Ticks(n) * 400'000, 0), 0) << n;
    // One picture for each unit by the last Receive, with no drain afterwards; the times checked
    // next show that they also come out in input order.
    ASSERT_EQ(recorder->samples.size(), units.size());
    for (size_t n = 0; n < units.size(); ++n)
        EXPECT_EQ(recorder->samples[n].start, Ticks(n) * 400'000) << n;
    // Pictures have to match exactly, with no tolerance as for audio. EXPECT_TRUE keeps a mismatch
    // from printing both buffers.
    EXPECT_TRUE(AsI420(recorder->samples, 176, 144) == reference);
}

// The libavcodec wrapper refuses a picture size no stage holds when the graph connects, before the
// library is given it.
TEST_F(DShowDecoderFfmpegTest, H264OfAPictureNoStageHoldsIsRefused)
{
    // Covers a zero width, a negative height whose sign cannot be flipped in 32 bits, two sides
    // whose product overflows, and a width of 8193 beside an ordinary height.
    const std::pair<int32_t, int32_t> sizes[] = {{0, 144}, {176, INT32_MIN}, {INT32_MAX, INT32_MAX}, {8193, 144}};
    for (const auto& [width, height] : sizes) {
        MakeDecoder();
        TestType type = VideoInfoType(FourCCGuid(FourCC("H264")), width, height, 400'000, 24);
        EXPECT_LT(decoder->SetInputType(ObjectOf(*type.get()).get()), 0) << width << " x " << height;
        decoder->Disconnect();
    }
}

// A device decoder that takes only the vendor's AVC subtype connects through the corrected type,
// and decodes a stream without parameter sets from the ones the corrected block carries.
TEST_F(DShowDecoderFfmpegTest, ADecoderOfTheVendorAvcSubtypeOnlyConnectsThroughTheCorrection)
{
    const std::vector<std::vector<uint8_t>> units = BaselineUnits();
    const std::vector<uint8_t> reference = Read("baseline.yuv");
    // The same filter is put back under its own class id with a narrower list of input types. It
    // decodes as before, but a type with another subtype no longer finds it directly.
    installation().Remove(LibavVideoDecoder::kClassId);
    FilterRegistration entry = LibavVideoDecoder::Registration();
    entry.inputTypes = {{MediaGuids::MajorVideo, DecoderCorrection::AvcSubtype}};
    installation().Add(std::move(entry));
    // The units are joined so that the parameter sets are found in whichever of them they lie.
    std::vector<uint8_t> joined;
    for (const auto& unit : units)
        joined.insert(joined.end(), unit.begin(), unit.end());
    TestType type = AvcSequenceHeaderType(176, 144, 400'000, LengthPrefixedParameterSets(joined));
    MakeDecoder();
    ASSERT_EQ(decoder->SetInputType(ObjectOf(*type.get()).get()), 0);
    ASSERT_EQ(decoder->Flush(), 0);
    for (size_t n = 0; n < units.size(); ++n) {
        // With the parameter sets taken out of each unit, the decoder can get them only from the
        // type's block. Left in, they would hide a block that lost them in the correction.
        const std::vector<uint8_t> bare = WithoutParameterSets(units[n].data(), units[n].size());
        ASSERT_EQ(decoder->Receive(bare.data(), int32_t(bare.size()), Ticks(n) * 400'000, 0), 0) << n;
    }
    ASSERT_EQ(recorder->samples.size(), units.size());
    // The pictures have to equal those of the complete stream, so removing the parameter sets may
    // not change the output.
    EXPECT_TRUE(AsI420(recorder->samples, 176, 144) == reference);
}

} // namespace
