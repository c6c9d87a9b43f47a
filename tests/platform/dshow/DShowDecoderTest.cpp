#include "platform/linux/PlatformContext.h"
#include "platform/linux/dshow/DShowDecoder.h"
#include "platform/linux/dshow/LibavDecoders.h"
#include "tests/platform/dshow/AudioStreamSupport.h"
#include "tests/platform/dshow/GraphTestSupport.h"
#include "tests/support/ExternalTool.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <thread>

using namespace quellar;
using namespace quellar::testing;

namespace {

constexpr Guid kFakeDecoderClass = Guid::Make(0x7e573001, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);
constexpr Guid kMp3 = FourCCGuid(0x55);
constexpr Guid kAc3 = FourCCGuid(0x2000);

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

// A services object with the media and platform classes, a data folder for the device root and a
// platform context whose filter installation the tests fill.
class DShowDecoderTest : public GraphDataFixture {
protected:
    void SetUp() override
    {
        context_ = std::make_unique<PlatformContext>();
        SetStartupInstance(context_.get());
        GraphDataFixture::SetUp();
        types = Create<DSTypeConstructorInterface>();
        recorder = new Recorder;
        recorderView = QuellarPtr<MediaReceiverInterface>(recorder);
    }

    void TearDown() override
    {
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
        installation().Remove(LibavVideoDecoder::kClassId);
        installation().Remove(LibavAudioDecoder::kClassId);
        FilterRegistration entry;
        entry.classId = kFakeDecoderClass;
        entry.friendlyName = u"Fake Decoder";
        entry.merit = 0x800000;
        entry.inputTypes.push_back({MediaGuids::MajorAudio, kMp3});
        entry.factory = [this]() -> IBaseFilter* {
            ++made;
            return new PassThrough(kFakeDecoderClass, {kMp3}, &pcm);
        };
        installation().Add(std::move(entry));
    }

    QuellarPtr<MediaTypeInterface> ObjectOf(const MediaTypeRecord& record)
    {
        QuellarPtr<MediaTypeInterface> type;
        types->CopyMediaType(type, &record);
        return type;
    }

    QuellarPtr<MediaTypeInterface> Mp3Type(uint32_t rate)
    {
        TestType type = WaveType(kMp3, 1, rate, 0, 1, 16'000);
        return ObjectOf(*type.get());
    }

    // The decoder of implementation index 3, connected to the recorder.
    void MakeDecoder()
    {
        decoder = Create<MediaDecoderInterface>(MediaDecoderInterface::kId, 3);
        ASSERT_TRUE(decoder);
        QueryAs<MediaOutputConnectInterface>(decoder)->ConnectOutput(recorder);
    }

    std::u16string StatusText()
    {
        QuellarPtr<QuellarUString> text;
        QueryAs<StatusTextInterface>(decoder)->GetStatusText(text);
        return text ? std::u16string(text->text(), size_t(text->length())) : std::u16string();
    }

    void WriteSwitchOffFile(const std::string& text)
    {
        std::filesystem::create_directories(folder_ + "QuellarTV");
        std::ofstream(folder_ + "QuellarTV/QuellarTV_DShowDecoder", std::ios::binary) << text;
    }

    QuellarPtr<DSTypeConstructorInterface> types;
    QuellarPtr<MediaDecoderInterface> decoder;
    Recorder* recorder = nullptr;
    QuellarPtr<MediaReceiverInterface> recorderView;
    TestType pcm = WaveType(MediaGuids::SubtypePCM, 1, 44'100, 16, 2, 88'200);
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
    const Case cases[] = {
        {MediaGuids::MajorVideo, MediaGuids::SubtypeAVC1, DShowGraphKind::Video},
        {MediaGuids::MajorAudio, kMp3, DShowGraphKind::Audio},
        {MediaGuids::MajorDvdEncryptedPack, MediaGuids::SubtypeMPEG2Video, DShowGraphKind::DvdVideo},
        {MediaGuids::MajorDvdEncryptedPack, MediaGuids::SubtypeMPEG1Video, DShowGraphKind::DvdVideo},
        {MediaGuids::MajorDvdEncryptedPack, kAc3, DShowGraphKind::DvdOther},
        {MediaGuids::MajorText, kMp3, DShowGraphKind::Any},
    };
    for (const Case& c : cases) {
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
    EXPECT_EQ(StatusText(), u"");
    ASSERT_EQ(decoder->SetInputType(Mp3Type(44'100).get()), 0);
    EXPECT_EQ(made, 1);
    const std::u16string name = StatusText();
    EXPECT_FALSE(name.empty());
    ASSERT_EQ(decoder->Flush(), 0);
    const uint8_t packet[4] = {1, 2, 3, 4};
    EXPECT_EQ(decoder->Receive(packet, 4, 0, 0), 0);
    // The same type again leaves the running graph alone.
    EXPECT_EQ(decoder->SetInputType(Mp3Type(44'100).get()), 0);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(StatusText(), name);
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
    EXPECT_FALSE(StatusText().empty());
    // Stopped: nothing enters until a flush runs the graph again.
    EXPECT_EQ(decoder->Receive(packet, 4, 400'000, 0), -1);
    EXPECT_EQ(recorder->samples.size(), 1u);
    ASSERT_EQ(decoder->Flush(), 0);
    EXPECT_EQ(decoder->Receive(packet, 4, 800'000, 0), 0);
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
    EXPECT_EQ(decoder->Receive(packet, 4, 0, SampleFlags::NoTime), 1);
    EXPECT_TRUE(recorder->samples.empty());
    EXPECT_EQ(decoder->Receive(packet, 4, 200'000, 0), 0);
    EXPECT_EQ(recorder->samples.size(), 1u);
}

TEST_F(DShowDecoderTest, TheSwitchOffFileHoldingZeroRefusesEveryType)
{
    InstallFakeDecoder();
    struct Case {
        const char* text;
        ResultCode result;
    };
    for (const Case c : {Case {"0", -1}, Case {"1", 0}, Case {"00", 0}}) {
        WriteSwitchOffFile(c.text);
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
    EXPECT_LT(decoder->SetInputType(ObjectOf(*ac3.get()).get()), 0);
    const uint8_t packet[4] = {1, 2, 3, 4};
    EXPECT_EQ(decoder->Receive(packet, 4, 0, 0), Result::NotConfigured);
}

TEST_F(DShowDecoderTest, WithoutAPlatformContextThereIsNoGraph)
{
    SetStartupInstance(nullptr);
    MakeDecoder();
    EXPECT_EQ(decoder->SetInputType(Mp3Type(44'100).get()), Result::NotConfigured);
}

} // namespace
