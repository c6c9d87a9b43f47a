/*
 * Sends one decoded 96 x 64 picture through the window renderer and compares what arrives on the
 * virtual display with a stored BGRA reference. The fixture installs a platform context of that
 * size during start-up; the test then places the window, sets the input type, delivers the picture
 * and takes a snapshot. The window has to be placed before the type is set.
 */
#include "kernel/services/Create.h"
#include "media/filter/FilterInterfaces.h"
#include "mediaproc/output/RendererInterfaces.h"
#include "platform/linux/PlatformClasses.h"
#include "platform/linux/PlatformContext.h"
#include "tests/mediaproc/MediaprocTestSupport.h"

#include <gtest/gtest.h>

using namespace quellar;
using namespace quellar::testing;

namespace {

// The whole road on this host: a decoded YV12 picture through the window renderer manager, its
// converter and the platform's screen surface into the virtual display's video plane.
class VirtualDisplayVideoTest : public MediaprocFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        MediaprocFixture::BeforeInitialize(registry);
        RegisterPlatformClasses(registry);
        SetStartupInstance(&context_);
    }

    // A member, so it exists before BeforeInitialize passes on its address and lasts as long as
    // the fixture.
    PlatformContext context_ {Size {96, 64}};
};

TEST_F(VirtualDisplayVideoTest, DecodedPictureReachesTheVideoPlane)
{
    PlanarPicture picture = MakePlanarPicture(Picture(96, 64));
    picture.Fill(ReadFixture("convert/testsrc2.yuv"));
    const std::vector<uint8_t> reference = ReadFixture("convert/testsrc2.straight.bgra");
    // Guards the reads of reference[i * 4] in the loop below.
    ASSERT_EQ(reference.size(), size_t(96 * 64 * 4));

    const auto manager = QueryAs<MediaReceiverInterface>(Create<InterfaceView>(RendererIds::WindowRenderer, 0));
    ASSERT_TRUE(manager);
    VideoWindowParams params;
    params.sourceRect = {0, 0, 96, 64};
    params.destinationRect = {0, 0, 96, 64};
    ASSERT_EQ(QueryAs<VideoWindowInterface>(manager)->SetWindowParams(&params), 0);
    ASSERT_GE(manager->SetInputType(PlanarType(picture.record).get()), 0);
    ASSERT_EQ(manager->Receive(picture.bytes.data(), int32_t(picture.bytes.size()), 0, 0), 0);

    VirtualDisplay& display = context_.display();
    display.SetVideoArea({0, 0, 96, 64});
    std::vector<VirtualDisplay::Pixel> screen;
    display.Snapshot(screen);
    ASSERT_EQ(screen.size(), size_t(96 * 64));
    Difference difference;
    for (size_t i = 0; i < screen.size(); ++i)
        AddRgb565(difference, screen[i], &reference[i * 4]);
    // Allows for rounding in the conversion to 16-bit colour.
    EXPECT_LE(difference.largest, 1);
}

} // namespace
