/*
 * Checks how the rendering resolver sorts lists of media types into known and unknown subtypes,
 * how it describes codecs from a loaded list, and how the monitor adapter answers with and without
 * a monitor. The resolver keeps its result and the noted subtypes between calls, so the order of
 * steps within a test matters. Each test gets a new resolver. The helpers turn answers that may be
 * null into plain counts and strings.
 */
#include "kernel/services/Create.h"
#include "kernel/text/CodePage.h"
#include "kernel/text/StringFunctions.h"
#include "kernel/value/BoxedValues.h"
#include "media/types/MediaGuid.h"
#include "mediaproc/output/QuellarRenderingResolver.h"
#include "tests/mediaproc/FakeScreen.h"

#include <gtest/gtest.h>

#include <string>

using namespace quellar;
using namespace quellar::testing;

namespace {

class RenderingResolverTest : public ScreenFixture {
protected:
    void SetUp() override
    {
        ScreenFixture::SetUp();
        resolver = Create<RenderingResolverInterface>();
        ASSERT_TRUE(resolver);
    }

    void TearDown() override
    {
        resolver = nullptr;
        ScreenFixture::TearDown();
    }

    // The list is returned as an owning pointer; in the calls below that temporary lives until
    // Resolve has returned.
    QuellarPtr<QuellarSmartArray> Types(std::initializer_list<QuellarPtr<MediaFormatInterface>> types)
    {
        auto list = Create<QuellarSmartArray>();
        for (const auto& type : types)
            list->Add(type.get());
        return list;
    }

    int32_t UnknownCount()
    {
        QuellarPtr<QuellarSmartArray> unknown;
        resolver->GetUnknownSubtypes(unknown);
        // No list counts as 0, the same as an empty one.
        return unknown ? static_cast<SmartCountInterface*>(unknown.get())->Count() : 0;
    }

    std::u16string Describe(const Guid& subtype)
    {
        QuellarPtr<QuellarUString> text;
        resolver->DescribeCodec(text, &subtype);
        // The marker keeps a missing description apart from an empty one.
        return text ? std::u16string(text->text(), text->length()) : u"(null)";
    }

    ResultCode Load(const std::string& path)
    {
        const std::u16string text = DecodeUtf8(path);
        UStringPtr url;
        UString::FromText(url, text.data(), static_cast<int32_t>(text.size()));
        return resolver->LoadCodecList(url.get());
    }

    QuellarPtr<MediaFormatInterface> Yv12() { return QuellarPtr<MediaFormatInterface>(PlanarType(Picture(32, 32)).get()); }
    QuellarPtr<MediaFormatInterface> Rgb() { return QuellarPtr<MediaFormatInterface>(BitmapType(32, 32, 32).get()); }

    QuellarPtr<RenderingResolverInterface> resolver;
};

TEST_F(RenderingResolverTest, UnknownSubtypesAreNotedUntilReset)
{
    EXPECT_EQ(UnknownCount(), 0);
    // Neither subtype is known, so both are noted and the answer is 18; a list with a known
    // subtype gives 16 further down.
    EXPECT_EQ(resolver->Resolve(Types({Yv12(), Rgb()}).get()), 18);
    EXPECT_EQ(UnknownCount(), 2);
    // A null argument asks only whether there is a result: 1 after resolving, 0 after Reset.
    EXPECT_EQ(resolver->GetResult(nullptr), 1);
    // Resolved: later lists are not looked at.
    EXPECT_EQ(resolver->Resolve(Types({Yv12()}).get()), 18);
    EXPECT_EQ(UnknownCount(), 2);

    ASSERT_EQ(resolver->Reset(), 0);
    EXPECT_EQ(resolver->GetResult(nullptr), 0);
    EXPECT_EQ(UnknownCount(), 0);
    auto known = Create<QuellarSmartArray>();
    auto yv12 = Create<QuellarGUID>();
    yv12->Set(MediaGuids::SubtypeYV12.bytes);
    known->Add(yv12.get());
    ASSERT_EQ(resolver->SetKnownSubtypes(known.get()), 0);
    // YV12 is now known and decides the answer although it comes second; RGB before it is still
    // noted, hence one unknown.
    EXPECT_EQ(resolver->Resolve(Types({Rgb(), Yv12()}).get()), 16);
    EXPECT_EQ(UnknownCount(), 1);
    EXPECT_EQ(resolver->Resolve(nullptr), 18);
}

TEST_F(RenderingResolverTest, ResultObjectComesThroughTheSecondView)
{
    const auto result = QueryAs<ResolverResultInterface>(resolver);
    ASSERT_TRUE(result);
    // Any object would do: the test only compares its address.
    auto object = Create<QuellarSmartArray>();
    EXPECT_EQ(result->SetResult(0, object.get()), 18);
    QuellarPtr<> out;
    EXPECT_EQ(resolver->GetResult(&out), 1);
    EXPECT_EQ(out.get(), static_cast<InterfaceView*>(object.get()));
    // A null result gives the same code but does not displace the object set before.
    EXPECT_EQ(result->SetResult(0, nullptr), 18);
    resolver->GetResult(&out);
    EXPECT_EQ(out.get(), static_cast<InterfaceView*>(object.get()));
}

TEST_F(RenderingResolverTest, CodecsAreDescribedFromTheCodecList)
{
    EXPECT_EQ(Describe(MediaGuids::SubtypeYV12), u"(null)");
    // A missing file and a null address both fail with -1, and the resolver can still load a good
    // list afterwards.
    EXPECT_EQ(Load(std::string(QUELLAR_MEDIAPROC_FIXTURES) + "/codeclist/missing.xml"), -1);
    EXPECT_EQ(resolver->LoadCodecList(nullptr), -1);
    ASSERT_GE(Load(std::string(QUELLAR_MEDIAPROC_FIXTURES) + "/codeclist/codecs.xml"), 0);
    // The tag in angle brackets is four letters for YV12, while the numbered codecs show theirs in
    // hex, such as 0x55.
    EXPECT_EQ(Describe(MediaGuids::SubtypeYV12), u"<YV12> Planar video");
    EXPECT_EQ(Describe(FourCCGuid(0x55)), u"<0x55> MPEG layer 3");
    EXPECT_EQ(Describe(FourCCGuid(0xAB)), u"<0xAB> Numbered audio");
}

TEST_F(RenderingResolverTest, MonitorAdapterWithoutMonitorHasNone)
{
    const auto monitors = Create<MultipleMonitorsInterface>(474);
    ASSERT_TRUE(monitors);
    QuellarPtr<SingleMonitorInterface> monitor;
    EXPECT_EQ(monitors->GetMonitor(nullptr, monitor, 0), -1);
    EXPECT_FALSE(monitor);
    // Starts out non-zero, so the zeros checked below must have been written by GetArea.
    Rect area {1, 1, 1, 1};
    monitors->GetArea(&area);
    EXPECT_FALSE(HasArea(area));
    EXPECT_EQ(area.left, 0);

    const auto display = Create<SingleMonitorInterface>();
    ASSERT_EQ(monitors->SetMonitor(display.get()), 0);
    // The last argument is 3 here and was 0 before; the adapter has one monitor and returns it for
    // this value too.
    EXPECT_EQ(monitors->GetMonitor(nullptr, monitor, 3), 0);
    EXPECT_EQ(monitor.get(), display.get());
    monitors->GetArea(&area);
    EXPECT_EQ(area.right, 96);
    EXPECT_EQ(area.bottom, 64);
}

} // namespace
