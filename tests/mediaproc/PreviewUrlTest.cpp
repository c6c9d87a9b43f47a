/*
 * Checks how a channel address is rewritten before it is opened for preview. Each text goes
 * through PreviewUrl and comes back as a plain string: network URLs gain the preview parameters,
 * and other text returns as it was. The fixture adds the platform classes to the registry before
 * the services start, since parsing a URL needs them.
 */
#include "mediaproc/preview/PreviewUrl.h"
#include "platform/linux/PlatformClasses.h"
#include "services/url/UrlText.h"
#include "tests/mediaproc/MediaprocTestSupport.h"

#include <gtest/gtest.h>

using namespace quellar;
using namespace quellar::testing;

namespace {

// The URL classes lean on the platform's string services.
class PreviewUrlTest : public MediaprocFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        MediaprocFixture::BeforeInitialize(registry);
        RegisterPlatformClasses(registry);
    }

    std::u16string Opened(std::u16string_view text, bool bframesOff)
    {
        // Both strings stay owned here until the result has been copied out.
        const UStringPtr in = MakeUString(text);
        const UStringPtr out = PreviewUrl(in.get(), bframesOff);
        return std::u16string(TextOf(out.get()));
    }
};

struct Case {
    const char16_t* text;
    bool bframesOff;
    const char16_t* opened;
};

TEST_F(PreviewUrlTest, NetworkUrlsAskForAPreviewStream)
{
    const Case cases[] = {
        {u"http://tv.example:8080/live/7", true, u"http://tv.example:8080/live/7?bframes=off&preview=on"},
        {u"http://tv.example:8080/live/7", false, u"http://tv.example:8080/live/7?preview=on"},
        // Parameters already there stay; one of the same name takes the new value.
        {u"http://tv.example/live?ch=7&preview=off", false, u"http://tv.example/live?ch=7&preview=on"},
        {u"httpudp://10.0.0.1:5000/ch7", true, u"httpudp://10.0.0.1:5000/ch7?bframes=off&preview=on"},
    };
    // The message narrows each character to one byte, which is enough for these ASCII addresses.
    for (const Case& c : cases)
        EXPECT_EQ(Opened(c.text, c.bframesOff), c.opened) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
}

TEST_F(PreviewUrlTest, TextThatIsNoNetworkUrlIsOpenedUnchanged)
{
    for (const char16_t* text : {u"no url at all", u"/media/ch7.ts", u""})
        EXPECT_EQ(Opened(text, true), text);
    // Calls PreviewUrl directly because Opened always builds a string and so cannot pass null.
    EXPECT_EQ(TextOf(PreviewUrl(nullptr, true).get()), u"");
}

} // namespace
