// Picture sizes reach the video stages from format blocks and stream headers. Every stage that
// takes a video type from its neighbour refuses a geometry it cannot hold before computing anything
// from it: no signed overflow, no walk over a billion empty rows, no buffer sized by the picture.

#include "codecs/CodecsClasses.h"
#include "media/codec/CodecInterfaces.h"
#include "media/filter/FilterInterfaces.h"
#include "media/filter/FilterNodeInterfaces.h"
#include "media/playback/StreamHandlerInterfaces.h"
#include "mediaproc/convert/ConverterChainInterfaces.h"
#include "mediaproc/osd/MobileOSDFilter.h"
#include "mediaproc/output/RendererInterfaces.h"
#include "mediaproc/preview/MobilePreviewRenderer.h"
#include "mediaproc/scale/QuellarBCSHFilter.h"
#include "platform/linux/dshow/DShowRendererV.h"
#include "tests/mediaproc/FakeScreen.h"
#include "ui/UiClasses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <functional>
#include <string>

namespace quellar::testing {
namespace {

// One picture size, with optional pitches, to be offered to a stage. The name appears in failure
// messages and has no effect on the type that is built.
struct Geometry {
    const char* name;
    int32_t width;
    int32_t height;
    // Planar pictures only; 0 lays the planes out for the width, as a decoder does.
    int32_t yPitch = 0;
    // Defaults separately from yPitch: with yPitch 32 and this left at 0, PlanarRecord derives (16
    // + 3) / 4 * 4 = 16 from the given luma pitch.
    int32_t chromaPitch = 0;
};

// Each entry breaks a different piece of arithmetic. 65,536 x 65,536 is 2^32 bytes in one plane
// and wraps to 0 in 32 bits; 1,970,601,984 x 1,970,632,053 at four bytes a pixel is about 1.55e19,
// past the signed 64-bit limit of about 9.22e18. The last two have a size that fits and differ
// from a sound picture in their pitches alone, so a check of width and height does not catch them.
const Geometry kHostile[] = {
    {"no pixels in a row", 0, 1'000'000'000},
    {"no rows", 64, 0},
    {"negative width", -64, 64},
    {"the least height", 64, INT32_MIN},
    {"INT32_MAX square", INT32_MAX, INT32_MAX},
    {"one beyond the limit", 8193, 64},
    {"a plane beyond 32 bits", 65'536, 65'536},
    {"a frame beyond 64 bits", 1'970'601'984, 1'970'632'053},
    {"a stride short of the row", 64, 64, 32, 16},
    {"a huge stride", 64, 64, 1 << 30, 1 << 29},
};
// The control for kHostile: a stage that accepts this shows that it refuses the others for their
// geometry and not for their form.
const Geometry kSane {"16 x 16", 16, 16};

// How a stage reads a picture: a planar description, a bitmap type or a compressed stream's type.
enum class Form { Planar, Rgb565, Rgb32, Avc1, Mp4v, Div3 };

// The comparison is made in 64 bits, so the cast that follows cannot change the value: 2^36
// becomes INT32_MAX instead of wrapping to 0.
int32_t Clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// A planar record as a neighbour might hand it over: laid out for its size in 64 bits with every
// word clamped to 32 bits, or with the pitches the geometry gives.
VideoPictureRecord PlanarRecord(const Geometry& g)
{
    // Value initialisation leaves any field not assigned below at zero.
    VideoPictureRecord r {};
    r.kind = 1;
    r.width = g.width;
    r.height = g.height;
    // Widened before the absolute value is taken, because INT32_MIN has no positive counterpart in
    // 32 bits; here it gives 2,147,483,648 rows.
    const int64_t rows = std::llabs(int64_t(g.height));
    // Rounded up to a multiple of four, with the width widened first so that INT32_MAX + 3 does
    // not overflow. A width of 8193 gives 8196.
    const int64_t yPitch = g.yPitch != 0 ? g.yPitch : (int64_t(g.width) + 3) / 4 * 4;
    const int64_t chromaPitch = g.chromaPitch != 0 ? g.chromaPitch : (yPitch / 2 + 3) / 4 * 4;
    r.yPitch = Clamp32(yPitch);
    r.chromaPitch = Clamp32(chromaPitch);
    // For 16 x 16 the pitches are 16 and 8, so ySize is 256, chromaSize 8 * 8 = 64, vOffset 256,
    // uOffset 320 and frameSize 384. The products use the unclamped pitches and are clamped once
    // at the end.
    r.ySize = Clamp32(yPitch * rows);
    r.chromaSize = Clamp32(rows / 2 * chromaPitch);
    r.vOffset = r.ySize;
    // Built from words that are already clamped, so the sum has to be taken in 64 bits: INT32_MAX
    // plus any positive chroma size would overflow otherwise.
    r.uOffset = Clamp32(int64_t(r.ySize) + r.chromaSize);
    r.frameSize = Clamp32(int64_t(r.ySize) + 2 * int64_t(r.chromaSize));
    return r;
}

// One row of the stage table: how to make the stage and which kind of type to offer it.
struct Stage {
    const char* name;
    Form form;
    // A factory instead of a finished node, so that every geometry meets a fresh stage and nothing
    // left by an earlier type can influence the answer.
    std::function<QuellarPtr<MediaNodeInterface>()> make;
    // False for a stage that needs more than a type to accept one (a screen, a renderer to find).
    bool takesSane = true;
};

class VideoStageGeometryTest : public ScreenFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        ScreenFixture::BeforeInitialize(registry);
        RegisterCodecsClasses(registry);
        // The preview renderer draws into the canvas's image surfaces.
        RegisterUiClasses(registry);
    }

    // Wraps a geometry in the kind of type the stage reads. The bitmap forms pass on width and
    // height alone, so the pitches of a geometry are lost in them.
    QuellarPtr<MediaFormatInterface> TypeOf(Form form, const Geometry& g)
    {
        switch (form) {
        case Form::Planar: {
            const VideoPictureRecord record = PlanarRecord(g);
            QuellarPtr<VideoFormatInterface> description;
            formats->NewVideoFormat(description, &record);
            return QuellarPtr<MediaFormatInterface>(description.get());
        }
        case Form::Rgb565:
            return QuellarPtr<MediaFormatInterface>(BitmapType(13, g.width, g.height).get());
        case Form::Rgb32:
            return QuellarPtr<MediaFormatInterface>(BitmapType(32, g.width, g.height).get());
        // The three compressed forms share one bitmap layout and differ in the FourCC, which tells
        // the decoder what stream to expect.
        case Form::Avc1:
            return QuellarPtr<MediaFormatInterface>(BitmapType(24, g.width, g.height, 0, FourCC("AVC1")).get());
        case Form::Mp4v:
            return QuellarPtr<MediaFormatInterface>(BitmapType(24, g.width, g.height, 0, FourCC("MP4V")).get());
        case Form::Div3:
            return QuellarPtr<MediaFormatInterface>(BitmapType(24, g.width, g.height, 0, FourCC("DIV3")).get());
        }
        // The switch handles every enumerator, so this is reached only with a value outside the
        // enum.
        return nullptr;
    }

    // Static, so the factories below that capture nothing can call it.
    template<class T>
    static QuellarPtr<MediaNodeInterface> Node(const QuellarPtr<T>& object)
    {
        return QueryAs<MediaNodeInterface>(object);
    }

    QuellarPtr<MediaNodeInterface> ConverterNode(int32_t subId) { return Node(Converter(subId)); }

    // The converter factories capture this fixture, so the returned list must not outlive it.
    std::vector<Stage> Stages()
    {
        namespace Sub = VideoConverterSubId;
        const auto decoder = [](int32_t index) {
            return [index] { return Node(Create<MediaDecoderInterface>(MediaDecoderInterface::kId, index)); };
        };
        const auto converter = [this](int32_t subId) { return [this, subId] { return ConverterNode(subId); }; };
        // The adapter is tested with a converter manager already inside it; the same factory
        // serves a planar and an RGB565 row.
        const auto adapter = [] {
            auto made = Create<SVCAdapterInterface>();
            made->SetConverter(Create<SVCManagerInterface>().get());
            return Node(made);
        };
        const auto videoManager = [] { return Node(Create<VideoHandlerInterface>()); };
        return {
            {"H.264 decoder", Form::Avc1, decoder(0)},
            {"MPEG-4 decoder", Form::Mp4v, decoder(1)},
            {"DIV3 decoder", Form::Div3, decoder(1)},
            {"YV12 scaler", Form::Planar, converter(Sub::YV12Linear)},
            {"YUV to RGB16 converter", Form::Planar, converter(Sub::YUVToRGB16)},
            {"YUV to RGB32 converter", Form::Planar, converter(Sub::YUVToRGB32)},
            {"sliced YUV to RGB32 converter", Form::Planar, converter(Sub::YUVToRGB32Sliced)},
            {"RGB32 to YUV converter", Form::Rgb32, converter(Sub::RGB32ToYUV)},
            {"RGB16 to YUV converter", Form::Rgb565, converter(Sub::RGB16ToYUV)},
            {"fused scale and convert", Form::Planar, converter(Sub::ScaleYUVToRGB16)},
            {"16-bit RGB scaler", Form::Rgb565, converter(Sub::ScaleRGB16)},
            {"rotator", Form::Planar, converter(Sub::RotateYV12)},
            {"converter stage, planar", Form::Planar, adapter},
            {"converter stage, RGB565", Form::Rgb565, adapter},
            {"BCSH filter", Form::Planar, [] { return Node(Create<BCSHControlInterface>()); }},
            {"smart resizer", Form::Planar,
                [] {
                    // The resizer is a temporary; what goes under test is the stage it hands out.
                    QuellarPtr<> stage;
                    Create<SmartResizerInterface>()->GetStage0(stage);
                    return Node(stage);
                }},
            {"software OSD filter", Form::Planar, [] { return Node(Create<OSDFilterInterface>()); }},
            {"skin OSD filter", Form::Planar, [] { return Node(Create<MobileOSDFilterInterface>()); }},
            {"video manager, planar", Form::Planar, videoManager},
            {"video manager, RGB32", Form::Rgb32, videoManager},
            {"window renderer", Form::Planar,
                [] { return Node(Create<InterfaceView>(RendererIds::WindowRenderer, 0)); }, false},
            {"renderer manager", Form::Planar, [] { return Node(Create<RendererManagerInterface>()); }, false},
            {"screen renderer", Form::Rgb565,
                [] { return Node(Create<InterfaceView>(RendererIds::VideoRenderer, 1)); }, false},
            {"preview renderer", Form::Planar,
                [] { return Node(QuellarPtr<MobilePreviewRenderer>(new MobilePreviewRenderer(nullptr, nullptr, nullptr))); }},
            {"platform renderer", Form::Avc1, [] { return Node(Create<InterfaceView>(DShowRendererV::kPrimaryId, 0)); },
                false},
        };
    }
};

TEST_F(VideoStageGeometryTest, EveryVideoStageRefusesAGeometryItCannotHold)
{
    for (const Stage& stage : Stages()) {
        if (stage.takesSane) {
            // Acceptance is any code from zero up, not just zero.
            const auto node = stage.make();
            ASSERT_TRUE(node) << stage.name;
            EXPECT_GE(node->SetInputType(TypeOf(stage.form, kSane).get()), 0) << stage.name;
        }
        // For a bitmap form the two pitch entries would be a plain 64 x 64 picture, nothing to
        // refuse, hence the skip.
        for (const Geometry& g : kHostile) {
            // Only a planar record carries pitches of its own.
            if (g.yPitch != 0 && stage.form != Form::Planar)
                continue;
            const auto node = stage.make();
            ASSERT_TRUE(node) << stage.name;
            const auto type = TypeOf(stage.form, g);
            // A missing type might be refused for its own sake, which would make the expectation
            // below pass without testing the geometry.
            ASSERT_TRUE(type) << stage.name << ": " << g.name;
            EXPECT_LT(node->SetInputType(type.get()), 0) << stage.name << ": " << g.name;
        }
    }
}

TEST_F(VideoStageGeometryTest, ARefusalIsLoggedWithTheStageAndTheSize)
{
    // Has to come before the refusals, whose log lines are read back further down.
    Logger()->disabled = false;
    const auto decoder = Node(Create<MediaDecoderInterface>(MediaDecoderInterface::kId, 0));
    EXPECT_LT(decoder->SetInputType(TypeOf(Form::Avc1, {"", INT32_MAX, INT32_MAX}).get()), 0);
    const auto converter = ConverterNode(VideoConverterSubId::RGB16ToYUV);
    EXPECT_LT(converter->SetInputType(TypeOf(Form::Rgb565, {"", 0, 1'000'000'000}).get()), 0);
    const auto lines = Logger()->loggedLines();
    // Compares whole lines, so the stage's name, both numbers and the wording must match exactly.
    const auto logged = [&](const std::u16string& line) { return std::ranges::find(lines, line) != lines.end(); };
    EXPECT_TRUE(logged(u"QuellarH264Decoder: picture 2147483647 x 2147483647 refused: beyond 8192 x 8192 or a "
                       u"layout that does not fit"));
    // A width of zero is reported with the same sentence as a size that is too large.
    EXPECT_TRUE(logged(u"QuellarVideoConverterRGB16_YUV: picture 0 x 1000000000 refused: beyond 8192 x 8192 or a "
                       u"layout that does not fit"));
}

} // namespace
} // namespace quellar::testing
