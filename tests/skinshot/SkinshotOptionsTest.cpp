/*
 * Checks how command line arguments become a SkinshotOptions, and that bad ones give no options
 * but an error text. The accepted cases look at the parsed fields one by one. The refused cases
 * run in loops, each with a single argument list or input script, and name the failing one in the
 * message.
 */
#include "tools/skinshot/SkinshotOptions.h"

#include <gtest/gtest.h>

using namespace quellar;

namespace {

// Callers that expect success can leave error out; the message is collected either way and copied
// only when asked for.
std::optional<SkinshotOptions> Parse(std::vector<std::string> arguments, std::string* error = nullptr)
{
    std::string message;
    auto options = SkinshotOptions::Parse(arguments, message);
    if (error)
        *error = message;
    return options;
}

TEST(SkinshotOptions, ReadsEveryOption)
{
    // The int: prefix turns a value into a number, so -5 arrives in number, while the title
    // without it stays text and leaves number empty. Names and texts are widened to UTF-16, which
    // the non-ASCII letters put to the test.
    const auto options = Parse({"--skin", "skin.zip", "--size", "320x240", "--scale", "384", "--define",
        "BASE_MOBILE_SCREEN", "--set", "title.text=Grüße", "--post", "volume.position=int:-5", "--ticks", "12",
        "--dump-props", "--out", "out.png"});
    ASSERT_TRUE(options);
    EXPECT_EQ(options->skin, "skin.zip");
    EXPECT_EQ(options->width, 320);
    EXPECT_EQ(options->height, 240);
    EXPECT_EQ(options->scale, 384);
    EXPECT_EQ(options->defines, (std::vector<std::u16string>{u"BASE_MOBILE_SCREEN"}));
    ASSERT_EQ(options->sets.size(), 1u);
    EXPECT_EQ(options->sets[0].name, u"title.text");
    EXPECT_EQ(options->sets[0].text, u"Grüße");
    EXPECT_FALSE(options->sets[0].number);
    ASSERT_EQ(options->posts.size(), 1u);
    EXPECT_EQ(options->posts[0].number, -5);
    EXPECT_EQ(options->ticks, 12);
    EXPECT_TRUE(options->dumpProperties);
    EXPECT_EQ(options->out, "out.png");
}

TEST(SkinshotOptions, DefaultsAndRefusals)
{
    const auto plain = Parse({"--skin", "dir", "--out", "a.png"});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->width, 480);
    EXPECT_EQ(plain->height, 640);
    EXPECT_EQ(plain->scale, 256);
    EXPECT_EQ(plain->ticks, 0);

    // From the third list to the last but one, skin and out are both valid, so only the final
    // option can cause the refusal. Among them are a zero width, an empty name before the equals
    // sign, digits with a letter left over and an unknown option; the last list ends before its
    // value.
    const std::vector<std::vector<std::string>> refused{
        {"--skin", "dir"},
        {"--out", "a.png"},
        {"--skin", "dir", "--out", "a.png", "--size", "320"},
        {"--skin", "dir", "--out", "a.png", "--size", "0x10"},
        {"--skin", "dir", "--out", "a.png", "--scale", "abc"},
        {"--skin", "dir", "--out", "a.png", "--set", "novalue"},
        {"--skin", "dir", "--out", "a.png", "--set", "=x"},
        {"--skin", "dir", "--out", "a.png", "--post", "a=int:12x"},
        {"--skin", "dir", "--out", "a.png", "--ticks", "-1"},
        {"--skin", "dir", "--out", "a.png", "--frobnicate", "1"},
        {"--skin", "dir", "--out", "a.png", "--records", "browser-list"},
        {"--skin", "dir", "--out", "a.png", "--records", "=rows.xml"},
        {"--skin", "dir", "--out", "a.png", "--records", "browser-list="},
        {"--skin", "dir", "--out"},
    };
    for (const auto& arguments : refused) {
        std::string error;
        EXPECT_FALSE(Parse(arguments, &error)) << arguments.back();
        EXPECT_FALSE(error.empty());
    }
}

TEST(SkinshotOptions, ReadsInputSteps)
{
    using Kind = SkinshotOptions::InputStep::Kind;
    const auto options = Parse({"--skin", "dir", "--out", "a.png", "--input",
        "press 40,300; move 45,300; release 45,300; key down 0x80; key up 128; tick 1 5; focus list-focus"});
    ASSERT_TRUE(options);
    // Semicolons separate the steps, and their order is kept.
    ASSERT_EQ(options->inputs.size(), 7u);
    const auto& steps = options->inputs;
    EXPECT_EQ(steps[0].type, 3);
    EXPECT_EQ(steps[0].x, 40);
    EXPECT_EQ(steps[0].y, 300);
    EXPECT_EQ(steps[0].flags, 1);
    EXPECT_EQ(steps[1].type, 1);
    EXPECT_EQ(steps[2].type, 4);
    EXPECT_EQ(steps[3].kind, Kind::Key);
    EXPECT_EQ(steps[3].type, 7);
    // A key step carries its code in flags. 0x80 and 128 are the same number, so hexadecimal and
    // decimal are both read.
    EXPECT_EQ(steps[3].flags, 0x80);
    EXPECT_EQ(steps[4].type, 8);
    EXPECT_EQ(steps[4].flags, 0x80);
    EXPECT_EQ(steps[5].kind, Kind::Tick);
    // "tick 1 5" is timer 1, five times; the timer comes first.
    EXPECT_EQ(steps[5].timer, 1);
    EXPECT_EQ(steps[5].count, 5);
    EXPECT_EQ(steps[6].kind, Kind::Focus);
    EXPECT_EQ(steps[6].target, u"list-focus");

    // Each script breaks one rule: a coordinate missing or not a number, an unknown word, a
    // hexadecimal prefix without digits, a timer other than 0 or 1, a missing count or target, or
    // something left over after a complete step.
    for (const char* bad : {"press 40", "press 40,x", "key sideways 0x80", "key down 0x", "tick 2 1", "tick 0",
             "jump 1,1", "move 1,1 extra", "focus", "focus a b"}) {
        std::string error;
        EXPECT_FALSE(Parse({"--skin", "dir", "--out", "a.png", "--input", bad}, &error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

} // namespace

// Parse is still visible outside the unnamed namespace, as this is the same source file.
TEST(SkinshotOptions, ReadsRecordsPerBrowser)
{
    const auto options = Parse({"--skin", "dir", "--out", "a.png", "--records", "browser-list=rows.xml", "--records",
        "main-browser-vod=a=b.xml"});
    ASSERT_TRUE(options);
    ASSERT_EQ(options->records.size(), 2u);
    EXPECT_EQ(options->records[0].browser, u"browser-list");
    EXPECT_EQ(options->records[0].file, "rows.xml");
    // The split is at the first equals sign, so "main-browser-vod=a=b.xml" keeps the second one in
    // the file name. A repeated option adds an entry instead of replacing the earlier one.
    EXPECT_EQ(options->records[1].browser, u"main-browser-vod");
    EXPECT_EQ(options->records[1].file, "a=b.xml");
}
