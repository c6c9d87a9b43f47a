/*
 * Pins the exact text the factory builds for an object: indentation, class name with status, and
 * progress lines. The helpers build a fake that answers the listed interface ids, call the factory
 * and copy the result into a plain string. A null result becomes "<null>", so "no string" stays
 * distinct from "empty string". Where an empty answer is expected from a call that returns the
 * pointer, the tests compare addresses with Empty().
 */
#include "tests/kernel/TextServicesFixture.h"

#include <gtest/gtest.h>

#include <cstdint>

#include <set>
#include <string>

using namespace quellar;
using quellar::testing::FakeMediaObject;
using quellar::testing::TextOf;
using quellar::testing::TextServicesFixture;

namespace {

class Descriptions : public TextServicesFixture {
protected:
    // Comparing this pointer with another result works because the factory hands out one shared
    // empty string; a fresh one per call would break those tests.
    UStringPtr Empty()
    {
        UStringPtr empty;
        factory->Empty16(empty);
        return empty;
    }

    std::u16string Progress(std::set<InterfaceId> answered, FakeMediaObject::Values values, int32_t level)
    {
        UStringPtr out;
        factory->ProgressText(out, FakeMediaObject::Make(std::move(answered), values), level);
        return out ? std::u16string(TextOf(out)) : u"<null>";
    }

    std::u16string Describe(InterfaceView* object, int32_t withDetails)
    {
        UStringPtr out;
        factory->DescribeObject(out, object, withDetails);
        return out ? std::u16string(TextOf(out)) : u"<null>";
    }
};

} // namespace

TEST_F(Descriptions, Indent)
{
    UStringPtr out;
    factory->Indent(out, 3);
    ASSERT_TRUE(out);
    // Two spaces per level, so level 3 gives six.
    EXPECT_EQ(TextOf(out), u"      ");
    EXPECT_EQ(factory->Indent(out, 0).get(), Empty().get());
    EXPECT_EQ(factory->Indent(out, -2).get(), Empty().get());
}

TEST_F(Descriptions, DescribeObjectGivesClassNameAndStatus)
{
    EXPECT_EQ(Describe(factory.get(), 0), u"QuellarStringConstructor");
    EXPECT_EQ(Describe(factory.get(), 1), u"QuellarStringConstructor") << "no status interface";

    const QuellarPtr<> media = FakeMediaObject::Make({StatusTextInterface::kId}, {0, 0, u"playing"});
    EXPECT_EQ(Describe(media.get(), 1), u"FakeMediaObject [playing]");
    EXPECT_EQ(Describe(media.get(), 0), u"FakeMediaObject");
    const QuellarPtr<> silent = FakeMediaObject::Make({StatusTextInterface::kId}, {});
    // The status id is answered but there is no text, so the brackets are left out too.
    EXPECT_EQ(Describe(silent.get(), 1), u"FakeMediaObject");

    UStringPtr out;
    EXPECT_EQ(factory->DescribeObject(out, nullptr, 1).get(), Empty().get());
    EXPECT_EQ(factory->DescribeObject(out, Make16(u"no class").get(), 1).get(), Empty().get());
}

TEST_F(Descriptions, ProgressLines)
{
    // Bytes are shown in whole units of 1024: 5000 / 1024 is cut to 4, and 10240 / 1024 is 10.
    EXPECT_EQ(Progress({SeekableStreamInterface::kId}, {5'000, 10'240}, 1), u"  bin: 4/10\r\n");
    EXPECT_EQ(Progress({ProgressCounterInterface::kId}, {1, 3}, 0), u"percent: 33%\r\n");
    // A zero total yields no line, which also avoids a division by zero.
    EXPECT_EQ(Progress({ProgressCounterInterface::kId}, {1, 0}, 0), u"");
    EXPECT_EQ(Progress({SamplePositionInterface::kId}, {7, 250}, 0), u"sample: 7/250\r\n");
    EXPECT_EQ(Progress({SamplePositionInterface::kId}, {-1, 250}, 0), u"");
    EXPECT_EQ(Progress({}, {}, 2), u"");

    const std::u16string time = Progress({MediaPositionInterface::kId}, {0, 20'000'000}, 0);
    EXPECT_EQ(time, u"time (0.0%): 00:00:00 (0) / 00:00:02 (2000)\r\n");
    // Times are in 100 ns units: 15,000,000 is 1500 ms, and the clock part drops the half second.
    EXPECT_EQ(Progress({MediaPositionInterface::kId}, {15'000'000, 20'000'000}, 1),
        u"  time (75.0%): 00:00:01 (1500) / 00:00:02 (2000)\r\n");
    // A source that has no position yet answers the most negative time: no overflow on the way.
    const std::u16string early = Progress({MediaPositionInterface::kId}, {INT64_MIN + 1, 800'000}, 0);
    EXPECT_EQ(early.rfind(u"time (", 0), 0u);
    const std::u16string unknown = Progress({MediaPositionInterface::kId}, {0, -5}, 0);
    EXPECT_EQ(unknown, u"time: 00:00:00 (0) / unknown\r\n");
    EXPECT_EQ(Progress({MediaPositionInterface::kId}, {0, 0}, 0), u"time: 00:00:00 (0) / 00:00:00 (0)\r\n")
        << "no percentage without a duration";

    // The lines come in a fixed order whatever the order of the ids. The same pair feeds all four:
    // 2048 units are 204.8 microseconds, hence 0 ms, while 2048 bytes are 2 units of 1024.
    EXPECT_EQ(Progress({MediaPositionInterface::kId, SamplePositionInterface::kId, SeekableStreamInterface::kId,
                           ProgressCounterInterface::kId},
                  {2'048, 4'096}, 0),
        u"time (50.0%): 00:00:00 (0) / 00:00:00 (0)\r\nsample: 2048/4096\r\nbin: 2/4\r\npercent: 50%\r\n");

    UStringPtr out;
    EXPECT_EQ(factory->ProgressText(out, nullptr, 1).get(), Empty().get());
}

TEST_F(Descriptions, StatusText)
{
    // Starts with old text, so an answer that merely kept it would fail.
    UStringPtr out = Make16(u"stale");
    EXPECT_FALSE(factory->StatusText(out, nullptr));
    const QuellarPtr<> media = FakeMediaObject::Make({StatusTextInterface::kId}, {0, 0, u"buffering"});
    factory->StatusText(out, media.get());
    ASSERT_TRUE(out);
    EXPECT_EQ(TextOf(out), u"buffering");
    // The fake holds text but does not answer the status id, so the text must stay unseen.
    const QuellarPtr<> plain = FakeMediaObject::Make({}, {0, 0, u"hidden"});
    EXPECT_FALSE(factory->StatusText(out, plain.get()));
}
