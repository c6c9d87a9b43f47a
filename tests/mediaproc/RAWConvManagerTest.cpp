/*
 * Exercises the manager that picks a raw converter for an input type and forwards the stream to
 * it. The input type comes first, since it decides whether there is a converter at all; output
 * connection, output type and samples then go through the chosen one. One test follows video to a
 * delivered picture, the other shows what is left when no converter fits.
 */
#include "kernel/object/StatusInterfaces.h"
#include "kernel/string/QuellarString.h"
#include "mediaproc/audio/RAWConvManager.h"
#include "tests/mediaproc/FakeStages.h"
#include "tests/mediaproc/MediaprocTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace quellar;
using namespace quellar::testing;

class RAWConvManagerTest : public MediaprocFixture {
protected:
    std::u16string Status(InterfaceView* object)
    {
        QuellarPtr<QuellarUString> text;
        // The object must offer StatusTextInterface, as the query result is used unchecked. A
        // missing text becomes "(null)", which keeps it distinct from an empty one.
        QueryAs<StatusTextInterface>(object)->GetStatusText(text);
        return text ? std::u16string(text->text(), size_t(text->length())) : u"(null)";
    }

    QuellarPtr<MediaTypeInterface> PcmType()
    {
        AudioFormatRecord pcm {44100, 16, 2, 4, 3};
        QuellarPtr<AudioFormatInterface> audio;
        formats->NewAudioFormat(audio, &pcm);
        QuellarPtr<MediaTypeInterface> type;
        types->ToMediaType(type, audio.get());
        return type;
    }
};

TEST_F(RAWConvManagerTest, VideoIsTakenBySVC_RAWAndKeptForAnAcceptedType)
{
    auto manager = Create<RAWConvManagerInterface>();
    ASSERT_TRUE(manager);
    EXPECT_EQ(Status(manager.get()), u"(null)");
    QuellarPtr<FakeReceiver> next(new FakeReceiver());
    // Without an input type there is no converter to connect, so the same call that succeeds later
    // fails here.
    EXPECT_EQ(QueryAs<MediaOutputConnectInterface>(manager.get())->ConnectOutput(next.get()), Result::Failed);

    PlanarPicture picture = MakePlanarPicture(Picture(16, 8));
    ASSERT_EQ(manager->SetInputType(PlanarType(picture.record).get()), 0);
    QuellarPtr<RawConverterInterface> first;
    manager->GetConverter(first);
    auto info = QueryAs<ClassInfoInterface>(first.get());
    ASSERT_TRUE(info);
    EXPECT_STREQ(info->GetClassName(), "SVC_RAW");
    // The family's first member, the linear scaler, takes a planar picture as it is: the adapter
    // passes it through.
    EXPECT_EQ(Status(manager.get()),
        u"SVC_RAW[SVC_Adapter[SVC_Adapter [(hollow) SVC_Manager [QuellarVideoResizerYV12_YV12_Linear]]]]");

    ASSERT_EQ(manager->SetInputType(PlanarType(Picture(32, 16)).get()), 0);
    QuellarPtr<RawConverterInterface> second;
    manager->GetConverter(second);
    // The same object serves both sizes: a new type the current converter accepts does not replace
    // it.
    EXPECT_EQ(first.get(), second.get());

    ASSERT_EQ(QueryAs<MediaOutputConnectInterface>(manager.get())->ConnectOutput(next.get()), 0);
    ASSERT_EQ(QueryAs<MediaOutputTypeInterface>(manager.get())->SetOutputType(BitmapType(32, 32, -16).get()), 0);
    // The sample has to match the 32x16 type set last, not the 16x8 one the test began with.
    PlanarPicture larger = MakePlanarPicture(Picture(32, 16));
    ASSERT_EQ(manager->Receive(larger.bytes.data(), larger.record.frameSize, 0, 0), 0);
    ASSERT_EQ(next->received.size(), 1u);
    // 32 x 16 pixels at 4 bytes each are 2048 bytes.
    EXPECT_EQ(next->received[0].size, 32 * 16 * 4);
}

TEST_F(RAWConvManagerTest, AudioFindsNoConverter)
{
    auto manager = Create<RAWConvManagerInterface>();
    EXPECT_LT(manager->SetInputType(PcmType().get()), 0);
    QuellarPtr<RawConverterInterface> converter;
    manager->GetConverter(converter);
    EXPECT_FALSE(converter);
    const uint8_t sample[4] = {};
    // The refused type leaves no converter behind, so samples and flushes fail instead of being
    // dropped silently.
    EXPECT_EQ(manager->Receive(sample, 4, 0, 0), Result::Failed);
    EXPECT_EQ(manager->Flush(), Result::Failed);
    EXPECT_EQ(manager->SetInputType(nullptr), Result::Failed);
}
