/*
 * Tests an acceptor that says whether a media type may pass, judged against bit masks that can be
 * set under a key. The fixture makes a new acceptor for each test; one helper wraps a raw type
 * record in an object and submits it, another stores a mask through a second interface of the same
 * acceptor. Results are 0 for a type that is taken, -24 for one the mask leaves out and -1 when no
 * media type can be had from the argument. Further tests cover how a connection name chooses the
 * mask and how a picture format is derived from the input type.
 */
#include "kernel/object/ClassInfo.h"
#include "kernel/text/StringFunctions.h"
#include "platform/linux/dshow/DShowDecoderAcceptor.h"
#include "tests/platform/dshow/GraphTestSupport.h"

using namespace quellar;
using namespace quellar::testing;

namespace {

// A type object that has no media type behind it.
class FormlessType final
    : public ObjectBase
    , public MediaFormatInterface {
public:
    FormlessType()
        : MediaFormatInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == kAnyInterfaceId || id == MediaFormatInterface::kId ? this : nullptr;
    }
    QuellarPtr<MediaTypeInterface>& ToMediaType(QuellarPtr<MediaTypeInterface>& out) override
    {
        // Clears the caller's pointer instead of leaving it alone, so a pointer that already held
        // a type cannot pass for an answer.
        out = nullptr;
        return out;
    }
};

class DShowDecoderAcceptorTest : public GraphFixture {
protected:
    void SetUp() override
    {
        GraphFixture::SetUp();
        acceptor = Create<DShowDecoderAcceptorInterface>();
        ASSERT_TRUE(acceptor);
    }

    void TearDown() override
    {
        // Released while the base fixture is still up, since the acceptor was created through it.
        acceptor = nullptr;
        GraphFixture::TearDown();
    }

    // The object made from the record is a temporary; it lives until the end of this statement,
    // which covers the whole call.
    ResultCode Accept(TestType type) { return acceptor->AcceptMediaType(ObjectOf(*type.get()).get()); }

    QuellarPtr<QuellarUString> Text(const char16_t* text)
    {
        QuellarPtr<QuellarUString> out;
        UString::FromLiteral(out, text);
        return out;
    }

    void SetMask(const char16_t* key, int32_t mask)
    {
        const auto masks = QueryAs<OutputFormatMaskInterface>(acceptor);
        ASSERT_TRUE(masks);
        // A null key is passed on as null. A failed ASSERT leaves only this helper, so the calling
        // test would run on with the old mask.
        ASSERT_GE(masks->SetFormatMask(key ? Text(key).get() : nullptr, mask), 0);
    }

    QuellarPtr<DShowDecoderAcceptorInterface> acceptor;
};

TEST_F(DShowDecoderAcceptorTest, TheDefaultMaskTakesTheListedVideoFormatsAnd16BitPcm)
{
    struct Case {
        const char* name;
        TestType type;
        ResultCode expected;
    };
    // The PCM rows turn on consistent numbers: 2 channels of 16 bits need a block align of 4, so 3
    // is refused even though its byte rate agrees (44,100 x 3 = 132,300).
    const Case cases[] = {
        {"8-bit PCM", WaveType(MediaGuids::SubtypePCM, 2, 44'100, 8, 2, 88'200), -24},
        {"16-bit PCM, block align 3", WaveType(MediaGuids::SubtypePCM, 2, 44'100, 16, 3, 132'300), -24},
        {"16-bit stereo PCM", WaveType(MediaGuids::SubtypePCM, 2, 44'100, 16, 4, 176'400), 0},
        {"16-bit mono PCM", WaveType(MediaGuids::SubtypePCM, 1, 44'100, 16, 2, 88'200), 0},
        {"MP3", WaveType(FourCCGuid(0x55), 2, 44'100, 0, 1, 16'000), -24},
        {"RGB565", VideoInfoType(MediaGuids::SubtypeRGB565, 16, 16, 0, 16), 0},
        {"RGB24", VideoInfoType(MediaGuids::SubtypeRGB24, 16, 16, 0, 24), 0},
        {"YV12", VideoInfoType(MediaGuids::SubtypeYV12, 16, 16, 0), 0},
        {"I420", VideoInfoType(MediaGuids::SubtypeI420, 16, 16, 0), 0},
        {"YUY2", VideoInfoType(FourCCGuid(FourCC("YUY2")), 16, 16, 0, 16), 0},
        {"AVC1", VideoInfoType(MediaGuids::SubtypeAVC1, 16, 16, 0, 24), -24},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Accept(c.type), c.expected) << c.name;
}

TEST_F(DShowDecoderAcceptorTest, MasksWidenOrNarrowWhatIsTaken)
{
    const TestType outside = VideoInfoType(MediaGuids::SubtypeAVC1, 16, 16, 0, 24);
    const TestType mp3 = WaveType(FourCCGuid(0x55), 2, 44'100, 0, 1, 16'000);
    // Neither audio nor video: refused under the RGB565 mask and taken under All.
    TestType text;
    text.record.majortype = MediaGuids::MajorText;
    SetMask(nullptr, DecodedFormat::AnyVideo);
    EXPECT_EQ(Accept(outside), 0);
    EXPECT_EQ(Accept(mp3), -24);
    SetMask(u"", DecodedFormat::AnyAudio);
    EXPECT_EQ(Accept(outside), -24);
    EXPECT_EQ(Accept(mp3), 0);
    SetMask(nullptr, DecodedFormat::RGB565);
    EXPECT_EQ(Accept(VideoInfoType(MediaGuids::SubtypeYV12, 16, 16, 0)), -24);
    EXPECT_EQ(Accept(text), -24);
    SetMask(nullptr, DecodedFormat::All);
    EXPECT_EQ(Accept(outside), 0);
    EXPECT_EQ(Accept(text), 0);
    // Zero is a mask that takes nothing, not a way back to the default, which would take YV12.
    SetMask(nullptr, 0);
    EXPECT_EQ(Accept(VideoInfoType(MediaGuids::SubtypeYV12, 16, 16, 0)), -24);
}

TEST_F(DShowDecoderAcceptorTest, ATypeWithoutADirectShowFormIsMinusOne)
{
    EXPECT_EQ(acceptor->AcceptMediaType(nullptr), -1);
    QuellarPtr<MediaFormatInterface> formless(new FormlessType());
    EXPECT_EQ(acceptor->AcceptMediaType(formless.get()), -1);
}

TEST_F(DShowDecoderAcceptorTest, AConnectionNameWithItsOwnEntrySelectsItsMask)
{
    const TestType outside = VideoInfoType(MediaGuids::SubtypeAVC1, 16, 16, 0, 24);
    SetMask(u"Video Out", DecodedFormat::AnyVideo);
    const auto naming = QueryAs<ConnectionNameInterface>(acceptor);
    ASSERT_TRUE(naming);
    EXPECT_EQ(naming->SetConnectionName(Text(u"Video Out").get()), 0);
    EXPECT_EQ(Accept(outside), 0);
    // This name has no entry of its own, so the default mask applies again: AVC1 is refused and
    // YV12 taken.
    EXPECT_EQ(naming->SetConnectionName(Text(u"XForm Out").get()), 0);
    EXPECT_EQ(Accept(outside), -24);
    EXPECT_EQ(Accept(VideoInfoType(MediaGuids::SubtypeYV12, 16, 16, 0)), 0);
    EXPECT_EQ(naming->SetConnectionName(nullptr), 0);
    EXPECT_EQ(Accept(outside), -24);
}

TEST_F(DShowDecoderAcceptorTest, ThePictureFormatComesFromTheStoredInputType)
{
    const auto decoding = QueryAs<DirectShowTypeInterface>(acceptor);
    ASSERT_TRUE(decoding);
    QuellarPtr<MediaFormatInterface> format;
    // A null type asks about the stored input type, and none is stored yet.
    EXPECT_FALSE(decoding->GetDecodedType(format, nullptr));
    TestType input = VideoInfoType(MediaGuids::SubtypeAVC1, 48, 32, 0, 24);
    EXPECT_EQ(acceptor->SetInputType(ObjectOf(*input.get()).get()), 0);
    decoding->GetDecodedType(format, nullptr);
    const auto video = QueryAs<VideoFormatInterface>(format);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->GetRecord()->width, 48);
    EXPECT_EQ(video->GetRecord()->height, 32);
    // Audio has no picture.
    TestType audio = WaveType(MediaGuids::SubtypePCM, 2, 44'100, 16, 4, 176'400);
    // A type passed in goes before the stored one: the 48 x 32 video is still stored, yet the
    // answer is for the audio.
    EXPECT_FALSE(decoding->GetDecodedType(format, ObjectOf(*audio.get()).get()));
}

TEST_F(DShowDecoderAcceptorTest, TheClassIsRegisteredUnderItsName)
{
    const auto info = QueryAs<ClassInfoInterface>(acceptor);
    ASSERT_TRUE(info);
    EXPECT_STREQ(info->GetClassName(), "DShowDecoderAcceptor");
    EXPECT_EQ(info->GetPrimaryInterfaceId(), 340);
    EXPECT_EQ(acceptor->QueryInterface(MediaNodeInterface::kId), static_cast<InterfaceView*>(acceptor.get()));
    EXPECT_EQ(acceptor->QueryInterface(kSharedInstanceId), nullptr);
}

} // namespace
