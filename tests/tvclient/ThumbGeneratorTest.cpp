/*
 * Runs the thumbnail generator on a real stream made with ffmpeg, and tests the sink and receiver
 * that catch its frame on their own. The generator tests mux a ten-second test picture into a
 * file, call Generate, decode the record's thumbnail with djpeg and compare it with ffmpeg's
 * frames at 0 and 5 seconds to learn which moment was taken. LengthlessSource wraps the real
 * source to hide its duration, while Stream stands in for an upstream stage offering a media type.
 * The receiver tests push small grey pictures in by hand, so that brightness tells which picture
 * was kept.
 */
#include "codecs/CodecsClasses.h"
#include "media/stage/XStreamInterfaces.h"
#include "mediaproc/MediaprocClasses.h"
#include "platform/linux/PlatformClasses.h"
#include "services/filesettings/FileSettingsInterfaces.h"
#include "tests/mediaproc/RecordingPlayback.h"
#include "tests/support/ExternalTool.h"
#include "tests/tvclient/CatalogueFixture.h"
#include "tvclient/service/QuellarThumbGenerator.h"
#include "ui/UiClasses.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <atomic>
#include <thread>

using namespace quellar;
using namespace quellar::testing;

namespace {

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The peak signal-to-noise ratio of two pictures of the same size, in dB.
double Psnr(const std::string& a, const std::string& b)
{
    // A mismatch is reported but does not stop the function; the loop below then covers only the
    // shorter length.
    EXPECT_EQ(a.size(), b.size());
    double sum = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        // The cast to uint8_t comes first because char may be signed, which would turn a byte of
        // 255 into -1.
        const double d = double(uint8_t(a[i])) - double(uint8_t(b[i]));
        sum += d * d;
    }
    // At least 1, so that two empty strings do not divide by zero.
    const double mse = sum / double(std::max<size_t>(a.size(), 1));
    // Identical pictures would divide by zero, so they get a fixed 99. Otherwise a larger value
    // means a closer match: a steady difference of 16 gives an mse of 256 and about 24 dB.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// A stage's output view offering one type; it keeps the receiver connected to it.
class Stream final
    : public ObjectBase
    , public MediaOutputConnectInterface
    , public MediaOutputTypeInterface {
public:
    // Both interface views are built on the object's one reference block, so a pointer to either
    // keeps the whole object alive.
    explicit Stream(QuellarPtr<MediaFormatInterface> type)
        : MediaOutputConnectInterface(ownRefBlock())
        , MediaOutputTypeInterface(ownRefBlock())
        , type_(std::move(type))
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == MediaOutputConnectInterface::kId || id == kAnyInterfaceId)
            return static_cast<MediaOutputConnectInterface*>(this);
        return id == MediaOutputTypeInterface::kId ? static_cast<MediaOutputTypeInterface*>(this) : nullptr;
    }
    ResultCode ConnectOutput(MediaReceiverInterface* receiver) override
    {
        // Holding a reference lets a test fetch the receiver through Receiver() and feed it after
        // AddStream has returned.
        receiver_ = QuellarPtr<MediaReceiverInterface>(receiver);
        return 0;
    }
    QuellarPtr<MediaFormatInterface>& GetOutputType(QuellarPtr<MediaFormatInterface>& out) override
    {
        return out = type_;
    }
    ResultCode SetOutputType(MediaFormatInterface*) override { return 0; }
    QuellarPtr<QuellarSmartArray>& GetOutputTypes(QuellarPtr<QuellarSmartArray>& out) override
    {
        // A stream made without a type answers null rather than an empty array;
        // TheSinkRefusesAudioAndStreamsWithoutAType relies on this case.
        out = nullptr;
        if (type_) {
            out = Create<QuellarSmartArray>();
            out->Add(type_.get());
        }
        return out;
    }
    MediaReceiverInterface* Receiver() const { return receiver_.get(); }

private:
    QuellarPtr<MediaFormatInterface> type_;
    QuellarPtr<MediaReceiverInterface> receiver_;
};

// Accepts a null type, which makes a stream that offers nothing. Since the object behind the
// result is a Stream, a test may cast the pointer back to reach Receiver().
QuellarPtr<MediaOutputConnectInterface> OfferStream(QuellarPtr<MediaTypeInterface> type)
{
    return QuellarPtr<MediaOutputConnectInterface>(
        static_cast<MediaOutputConnectInterface*>(new Stream(QuellarPtr<MediaFormatInterface>(type.get()))));
}

class ThumbGeneratorTest : public CatalogueFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        CatalogueFixture::BeforeInitialize(registry);
        RegisterPlatformClasses(registry);
        RegisterCodecsClasses(registry);
        RegisterMediaprocClasses(registry);
        RegisterUiClasses(registry);
    }
    void SetUp() override
    {
        CatalogueFixture::SetUp();
        generator = Create<ThumbGeneratorInterface>();
        ASSERT_TRUE(generator);
    }
    void TearDown() override
    {
        // The generator is let go before the catalogue and its services are torn down.
        generator = nullptr;
        CatalogueFixture::TearDown();
    }

    // Ten seconds of ffmpeg's test picture, Baseline H.264 with a keyframe every second, muxed
    // into an X-stream file access unit by access unit.
    std::string MakeStream()
    {
        const std::string h264 = folder_ + "in.h264";
        // At 25 frames a second, -g 25 makes the one-second keyframe distance. Baseline has no
        // B-frames, so the packets lie in display order.
        RunTool("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 10 -c:v libx264 -profile:v baseline "
                "-g 25 -pix_fmt yuv420p -bsf:v h264_mp4toannexb -f h264 "
            + h264);
        // One line per packet with its position, size and flags, from which H264Track can cut the
        // raw file into access units.
        std::istringstream packets(RunTool(
            "ffprobe -v error -show_packets -show_entries packet=pos,size,flags -of compact=p=0 " + h264));
        const std::string text = ReadFile(h264);
        const std::vector<uint8_t> bytes(text.begin(), text.end());
        const std::vector<uint8_t> file = MuxXStream({H264Track(1, bytes, packets, 320, 240)}, true);
        const std::string path = folder_ + "stream.xs";
        // The temporary stream is closed when the statement ends, so the file is fully written
        // before its path is handed out.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        return path;
    }

    // ffmpeg's frame at `seconds`, scaled to 256 x 192, as RGB bytes.
    std::string ReferenceFrame(const std::string& seconds)
    {
        const std::string out = folder_ + "ref.rgb";
        // Placed after the input, -ss decodes and drops frames up to the given time, so the frame
        // is exact. Every call overwrites the same file, which is why the bytes are returned and
        // not the path.
        RunTool("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -ss " + seconds
            + " -frames:v 1 -s 256x192 -pix_fmt rgb24 -f rawvideo " + out);
        return ReadFile(out);
    }

    // The record's thumbnail decoded by djpeg as RGB bytes; empty unless it is 256 x 192.
    std::string ThumbnailPixels(FileInfoInterface* record)
    {
        QuellarPtr<PictureJob> thumbnail;
        QuellarPtr<DataBufferInterface> data;
        if (!record->GetThumb(thumbnail) || !thumbnail->GetData(data))
            return {};
        const std::string jpeg = folder_ + "thumb.jpg";
        std::ofstream(jpeg, std::ios::binary).write(reinterpret_cast<const char*>(data->GetData()), data->GetDataSize());
        const std::string ppm = folder_ + "thumb.ppm";
        RunTool("djpeg -pnm -outfile " + ppm + " " + jpeg);
        const std::string decoded = ReadFile(ppm);
        // djpeg writes a colour picture as a binary PPM with this header. Comparing the whole
        // header checks the size and the colour format together, and what follows is 256 * 192 * 3
        // = 147456 bytes, the same layout as ReferenceFrame returns.
        const std::string head = "P6\n256 192\n255\n";
        return decoded.substr(0, head.size()) == head ? decoded.substr(head.size()) : std::string();
    }

    QuellarPtr<ThumbGeneratorInterface> generator;
};

TEST_F(ThumbGeneratorTest, TakesAFrameFromTheMiddleOfARealStream)
{
    QUELLAR_REQUIRE_TOOL("ffmpeg", "ffmpeg");
    QUELLAR_REQUIRE_TOOL("djpeg", "libjpeg-turbo-progs");
    const std::string path = MakeStream();
    // The refused size must leave the default in force, since ThumbnailPixels accepts nothing but
    // 256 x 192.
    const Size refused { 0, 192 };
    EXPECT_EQ(generator->SetSize(&refused), -1);
    // A cancel before the call is forgotten when the call opens its chain.
    generator->Cancel();

    QuellarPtr<FileInfoInterface> record;
    // A failed open leaves no chain behind to spoil the next call.
    const std::string missing = folder_ + "missing.xs";
    EXPECT_FALSE(generator->Generate(record, MakeUString(std::u16string(missing.begin(), missing.end())).get(),
        MakeUString(u"stream-key").get()));
    const std::u16string url(path.begin(), path.end());
    ASSERT_TRUE(generator->Generate(record, MakeUString(url).get(), MakeUString(u"stream-key").get()));
    int32_t width = 0;
    int32_t height = 0;
    // The record carries the stream's resolution, not the thumbnail's.
    record->GetResolution(&width, &height);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
    const std::string pixels = ThumbnailPixels(record.get());
    ASSERT_FALSE(pixels.empty());
    // The middle of ten seconds is at 5. Comparing two ratios avoids a fixed threshold, which
    // would depend on the losses of both H.264 and JPEG.
    EXPECT_GT(Psnr(pixels, ReferenceFrame("5")), Psnr(pixels, ReferenceFrame("0")));
}

// The real source of the chain, but telling no length: it records where it is asked to go.
class LengthlessSource final
    : public ObjectBase
    , public SourceURLManagerInterface
    , public MediaPositionInterface
    , public MediaStateInterface
    , public ClassInfoView<"LengthlessSource", SourceURLManagerInterface::kId> {
public:
    // Makes the real source through realFactory and keeps the three views it forwards to. The
    // factory is a static because MakeObject passes no arguments, and it has to be set before the
    // first instance is made, since the forwarding methods work through inner_.
    LengthlessSource()
        : SourceURLManagerInterface(ownRefBlock())
        , MediaPositionInterface(ownRefBlock())
        , MediaStateInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
        QuellarPtr<> made;
        if (realFactory)
            made.Assign(realFactory());
        inner_ = QueryAs<SourceURLManagerInterface>(made);
        innerPosition_ = QueryAs<MediaPositionInterface>(made);
        innerState_ = QueryAs<MediaStateInterface>(made);
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // These interfaces are answered by the wrapper itself, or callers would get past it to the
        // real duration and unrecorded seeks. What it does not implement is passed on to the real
        // source at the end.
        if (id == 1 || id == SourceURLManagerInterface::kId || id == MediaTransConnectInterface::kId)
            return static_cast<SourceURLManagerInterface*>(this);
        if (id == MediaPositionInterface::kId)
            return static_cast<MediaPositionInterface*>(this);
        if (id == MediaStateInterface::kId)
            return static_cast<MediaStateInterface*>(this);
        if (InterfaceView* own = AnswerClassInfo(id))
            return own;
        return inner_ ? inner_->QueryInterface(id) : nullptr;
    }

    ResultCode Connect(InterfaceView* next) override { return inner_->Connect(next); }
    QuellarPtr<QuellarSmartArray>& GetStreams(QuellarPtr<QuellarSmartArray>& out) override
    {
        return inner_->GetStreams(out);
    }
    ResultCode SetEventTarget(InterfaceView* target) override { return inner_->SetEventTarget(target); }
    ResultCode Open(const QuellarUString* url) override { return inner_->Open(url); }
    QuellarPtr<QuellarSmartArray>& GetSources(QuellarPtr<QuellarSmartArray>& out) override
    {
        return inner_->GetSources(out);
    }
    ResultCode OpenURLs(QuellarSmartArray* urls, InterfaceView* request) override { return inner_->OpenURLs(urls, request); }
    ResultCode SetFailureListener(SourceFailureListenerInterface* listener) override
    {
        return inner_->SetFailureListener(listener);
    }
    QuellarPtr<QuellarUString>& GetStatusText(QuellarPtr<QuellarUString>& out, InterfaceView* decoderNode,
        InterfaceView* bufferNode) override
    {
        return inner_->GetStatusText(out, decoderNode, bufferNode);
    }

    // The one answer that differs from the real source: a negative duration stands for an unknown
    // length.
    Ticks GetDuration() override { return -1; }
    ResultCode SetPosition(Ticks time, int32_t direction) override
    {
        // Noted before forwarding, so a request counts even if the real source refuses it.
        positionsAsked.push_back(time);
        return innerPosition_->SetPosition(time, direction);
    }
    Ticks GetPosition() override { return innerPosition_->GetPosition(); }
    ResultCode SetState(int32_t state) override { return innerState_->SetState(state); }
    int32_t GetState() override { return innerState_->GetState(); }

    static inline ClassFactory realFactory = nullptr;
    static inline std::vector<Ticks> positionsAsked;

private:
    QuellarPtr<SourceURLManagerInterface> inner_;
    QuellarPtr<MediaPositionInterface> innerPosition_;
    QuellarPtr<MediaStateInterface> innerState_;
};

TEST_F(ThumbGeneratorTest, ASourceWithoutALengthIsNotSoughtAndGivesItsFirstFrame)
{
    QUELLAR_REQUIRE_TOOL("ffmpeg", "ffmpeg");
    QUELLAR_REQUIRE_TOOL("djpeg", "libjpeg-turbo-progs");
    const std::string path = MakeStream();
    LengthlessSource::positionsAsked.clear();
    // Fetched before the override is installed. Afterwards the lookup would find
    // LengthlessSource's own factory, and its constructor would go on creating itself.
    LengthlessSource::realFactory = services().classRegistry().Find(SourceURLManagerInterface::kId, 0);
    ASSERT_NE(LengthlessSource::realFactory, nullptr);
    ScopedClassOverride lengthless(SourceURLManagerInterface::kId, 0, &MakeObject<LengthlessSource>);

    QuellarPtr<FileInfoInterface> record;
    const std::u16string url(path.begin(), path.end());
    ASSERT_TRUE(generator->Generate(record, MakeUString(url).get(), MakeUString(u"stream-key").get()));
    // A seek to the start is allowed, and so is none at all; what must not appear is a position
    // worked out from the duration of -1.
    for (const Ticks time : LengthlessSource::positionsAsked)
        EXPECT_EQ(time, 0);
    const std::string pixels = ThumbnailPixels(record.get());
    ASSERT_FALSE(pixels.empty());
    // The reverse of the comparison for a source of known length: here the first frame has to be
    // the closer one.
    EXPECT_GT(Psnr(pixels, ReferenceFrame("0")), Psnr(pixels, ReferenceFrame("5")));
}

// Needs no external tools, as nothing is decoded. A missing file and a null URL both fail, and a
// size is refused if either side is zero or negative.
TEST_F(ThumbGeneratorTest, AUrlThatDoesNotOpenGivesNothing)
{
    QuellarPtr<FileInfoInterface> record;
    const std::string missing = folder_ + "missing.xs";
    const std::u16string url(missing.begin(), missing.end());
    EXPECT_FALSE(generator->Generate(record, MakeUString(url).get(), MakeUString(u"k").get()));
    EXPECT_FALSE(generator->Generate(record, nullptr, MakeUString(u"k").get()));
    const Size sizes[] = { { 0, 192 }, { 256, 0 }, { -1, -1 } };
    for (const Size& size : sizes)
        EXPECT_EQ(generator->SetSize(&size), -1);
    const Size good { 320, 240 };
    EXPECT_EQ(generator->SetSize(&good), 0);
    QuellarPtr<ThumbEncoderInterface> encoder;
    // The failed calls above do not cost the generator its encoder, which is still handed out.
    EXPECT_TRUE(generator->GetEncoder(encoder));
    EXPECT_TRUE(QueryAs<CancelInterface>(generator));
    EXPECT_TRUE(QueryAs<EventSinkInterface>(generator));
}

TEST_F(ThumbGeneratorTest, TheSinkRefusesAudioAndStreamsWithoutAType)
{
    const auto types = Create<DSTypeConstructorInterface>();
    const uint8_t wave[18] = { 1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0, 0, 0 };
    QuellarPtr<MediaTypeInterface> audio;
    types->NewAudioType(audio, 4, wave, nullptr);
    QuellarPtr<MediaTypeInterface> text;
    types->NewTextType(text, nullptr, 0);
    QuellarPtr<MediaTransNodeInterface> sink(static_cast<MediaTransNodeInterface*>(new ThumbFrameSink));
    // The temporary stream lives until the end of the full expression, so it is valid throughout
    // AddStream.
    const auto add = [&](QuellarPtr<MediaTypeInterface> type) { return sink->AddStream(OfferStream(type).get()); };
    // Audio has a result of its own, -30; text, a stream offering no type and a null stream all
    // give -1.
    EXPECT_EQ(add(audio), -30);
    EXPECT_EQ(add(text), -1);
    EXPECT_EQ(add(nullptr), -1);
    EXPECT_EQ(sink->AddStream(nullptr), -1);
    const auto grab = QueryAs<FrameGrabInterface>(sink);
    // After nothing but refusals the sink reports a width of 0 and has no picture to give.
    EXPECT_EQ(grab->GetFrameSize().width, 0);
    QuellarPtr<ImageSurfaceInterface> picture;
    EXPECT_FALSE(grab->GetPicture(picture));
}

} // namespace

namespace {

// A receiver fed by hand with grey 4 x 2 I420 pictures.
class ThumbFrameReceiverTest : public ThumbGeneratorTest {
protected:
    void SetUp() override
    {
        ThumbGeneratorTest::SetUp();
        made = new ThumbFrameReceiver;
        receiver = QuellarPtr<MediaReceiverInterface>(static_cast<MediaReceiverInterface*>(made));
        uint8_t header[40];
        Create<MediaOpsInterface>()->BuildBitmapHeader(header, 0x30323449 /* "I420" */, 12, 4, 2, 0);
        // The receiver needs a media type before it takes data, so the type is built once here and
        // each test decides when to set it.
        Create<DSTypeConstructorInterface>()->NewVideoTypeFromHeader(type, 0, header, 0, 0);
        ASSERT_TRUE(type);
        QuellarPtr<VideoFormatInterface> format;
        ASSERT_TRUE(Create<MediaTypeConstructorInterface>()->GetVideoFormat(format, type.get()));
        // Both sizes are read from the format so that Feed follows its layout. Tightly packed, a 4
        // x 2 I420 picture takes 8 bytes of luma and 4 of chroma, 12 in all.
        frameSize = format->GetRecord()->frameSize;
        lumaSize = format->GetRecord()->ySize;
    }
    void TearDown() override
    {
        // Destroys the receiver, after which the raw pointer in made must not be used.
        receiver = nullptr;
        type = nullptr;
        ThumbGeneratorTest::TearDown();
    }

    // A whole picture unless `size` says otherwise.
    ResultCode Feed(uint8_t luma, uint32_t flags = 0, int32_t size = -1)
    {
        // Chroma of 128 is neutral, so the luma alone sets the grey. The buffer has full length
        // even when a shorter size is announced, and it is gone once Feed returns, so a receiver
        // has to take its copy during Receive.
        std::vector<uint8_t> planes(size_t(frameSize), 128);
        std::fill_n(planes.begin(), lumaSize, luma);
        return receiver->Receive(planes.data(), size < 0 ? frameSize : size, 0, flags);
    }
    // The green of the kept picture's first pixel.
    int FirstGreen()
    {
        QuellarPtr<ImageSurfaceInterface> picture;
        // Green is in bits 8 to 15 of the pixel. With neutral chroma it follows the luma: 200
        // comes out near 200 or 214 and 50 near 50 or 40, depending on the range used, so a limit
        // of 160 separates them. The -1 for no picture fails that check too.
        return made->GetPicture(picture) ? int(picture->GetScanline(0)[0] >> 8 & 0xFF) : -1;
    }

    // The same object as receiver, kept under its concrete type for the methods the interface
    // lacks; receiver owns it.
    ThumbFrameReceiver* made = nullptr;
    QuellarPtr<MediaReceiverInterface> receiver;
    QuellarPtr<MediaTypeInterface> type;
    int32_t frameSize = 0;
    int32_t lumaSize = 0;
};

TEST_F(ThumbFrameReceiverTest, KeepsTheFirstFrameWithDataAndNoSkipFlag)
{
    // Without this, the accepted Feed would hold the test's only thread until the receiver is
    // stopped.
    made->SetNonBlocking(true);
    EXPECT_EQ(Feed(200), -1) << "no format yet";
    ASSERT_EQ(receiver->SetInputType(type.get()), 0);
    EXPECT_EQ(made->GetFrameSize().width, 4);
    EXPECT_EQ(made->GetFrameSize().height, 2);
    // Skipped and empty samples are passed over with 0, while one byte too few is an error; none
    // of them uses up the single place for a picture.
    EXPECT_EQ(Feed(50, SampleFlags::Skip), 0);
    EXPECT_EQ(Feed(50, 0, 0), 0);
    EXPECT_EQ(Feed(50, 0, frameSize - 1), -1) << "shorter than a picture";
    EXPECT_FALSE(made->HasFrame());
    EXPECT_GE(Feed(200), 0);
    EXPECT_TRUE(made->HasFrame());
    EXPECT_GT(FirstGreen(), 160);
    // Once a picture is kept, further data is turned away and the first picture stays as it was.
    EXPECT_EQ(Feed(50), -1);
    EXPECT_GT(FirstGreen(), 160);
}

TEST_F(ThumbFrameReceiverTest, ABlockingReceiverHoldsTheDeliveringThreadUntilStopped)
{
    ASSERT_EQ(receiver->SetInputType(type.get()), 0);
    std::atomic<bool> returned { false };
    // Feed runs on its own thread because a receiver blocks by default once it has kept a picture.
    // The flag is atomic because this thread reads it while the other may write it.
    std::thread delivering([&] {
        Feed(200);
        returned = true;
    });
    while (!made->HasFrame())
        std::this_thread::yield();
    EXPECT_FALSE(returned);
    // Has to come before join: the delivering thread is waiting inside Receive, and stopping the
    // receiver is what lets it go.
    made->SetState(0);
    delivering.join();
    EXPECT_TRUE(returned);
    // A stopped receiver must refuse at once; blocking here would hang the test, as no other
    // thread is left to release it.
    EXPECT_EQ(Feed(50), -1) << "stopped";
}

// Of two video streams, the picture is the first stream's even when the second delivers first.
TEST_F(ThumbFrameReceiverTest, WithTwoVideoStreamsTheFirstReceiverWins)
{
    auto* sink = new ThumbFrameSink;
    QuellarPtr<MediaTransNodeInterface> held(static_cast<MediaTransNodeInterface*>(sink));
    // Both pictures are delivered from this thread, so neither receiver may hold it.
    sink->SetNonBlocking(true);
    const auto first = OfferStream(type);
    const auto second = OfferStream(type);
    // The order of the AddStream calls ranks the streams, not the order in which data arrives.
    ASSERT_GE(sink->AddStream(first.get()), 0);
    ASSERT_GE(sink->AddStream(second.get()), 0);
    const auto feed = [&](const QuellarPtr<MediaOutputConnectInterface>& stream, uint8_t luma) {
        std::vector<uint8_t> planes(size_t(frameSize), 128);
        std::fill_n(planes.begin(), lumaSize, luma);
        // Goes to the receiver that the sink connected to this stream during AddStream, not to the
        // fixture's own one, which is why Feed cannot be used.
        return static_cast<Stream*>(stream.get())->Receiver()->Receive(planes.data(), frameSize, 0, 0);
    };
    EXPECT_GE(feed(second, 50), 0);
    EXPECT_GE(feed(first, 200), 0);
    QuellarPtr<ImageSurfaceInterface> picture;
    ASSERT_TRUE(sink->GetPicture(picture));
    // Above 160 means the picture with luma 200 from the first stream, although the one with 50
    // came in before it.
    EXPECT_GT(int(picture->GetScanline(0)[0] >> 8 & 0xFF), 160);
    sink->SetState(0);
}

} // namespace
