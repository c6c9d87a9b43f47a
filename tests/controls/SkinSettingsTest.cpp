/*
 * Loads skins through the settings front end, by URL or from an already parsed document, and
 * checks what it adds around the loader: the base colour, defines, error texts and reading from
 * folders and archives. LoadURL does the loading and LoadText calls it with an empty URL and a
 * document root. Each test works in its own temporary folder, which is also set as the application
 * folder before the fixture starts. Colours and defines set on the front end stay in force for the
 * later loads of the same test.
 */
#include "kernel/geometry/ImageSurfaceInterface.h"
#include "services/platform/SystemInfoInterfaces.h"
#include "tests/controls/SkinFixture.h"
#include "tests/support/CheckoutPath.h"
#include "tests/support/ExternalTool.h"
#include "tests/support/ScopedVariable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>

namespace quellar::testing {
namespace {

// Resolves the name baseColor while a load is running and records the channels in the order blue,
// green, red, alpha, which is the order of the expected lists below.
ResultCode ReadBaseColour(XMLTagInterface*, SkinParserInterface* parser)
{
    int32_t error = 0;
    SkinColor colour {};
    parser->ReadColor(&colour, UText(u"baseColor").get(), &error);
    for (int16_t channel : {colour.blue, colour.green, colour.red, colour.alpha})
        gRecorded->numbers.push_back(channel);
    return error;
}

ResultCode ReadDefine(XMLTagInterface* element, SkinParserInterface* parser)
{
    QuellarPtr<QuellarUString> expanded;
    parser->ExpandParameters(expanded, element->GetAttribute(u"text", -1), 0);
    gRecorded->texts.push_back(TextOf(expanded.get()));
    return 0;
}

class SkinSettingsTest : public SkinFixture {
protected:
    // The initialisers build on each other: the path comes from the folder and the variable's
    // value from the path. The members must stay declared in that order, since that and not this
    // list decides which is built first.
    SkinSettingsTest()
        : folderPath(folder.path().string() + "/")
        , appFolder_("QUELLAR_APP_DIR", folderPath.c_str())
    {
    }
    void BeforeInitialize(ClassRegistry& registry) override
    {
        SkinFixture::BeforeInitialize(registry);
        // The replacement factory returns null, so creating the system information fails as if it
        // were absent. The cast gives the lambda the return type of a factory, which a bare
        // nullptr would not.
        if (withoutSystemInfo)
            registry.Replace(SystemInfoInterface::kId, 0, [] { return static_cast<ClassInfoInterface*>(nullptr); });
    }
    void SetUp() override
    {
        SkinFixture::SetUp();
        front = Create<MobileSkinSettingsInterface>();
        host = Create<MobilePlayerSettingsInterface>();
        ASSERT_TRUE(front && host);
    }
    // Both objects are released before the base takes down the environment they were created in.
    void TearDown() override
    {
        front = nullptr;
        host = nullptr;
        SkinFixture::TearDown();
    }

    struct Outcome {
        QuellarPtr<MobileSkinInterface> skin;
        std::u16string error;
    };
    Outcome LoadURL(const std::string& url, XMLTagInterface* root = nullptr)
    {
        Outcome result;
        QuellarPtr<QuellarUString> error;
        // An empty URL is passed as null and the document is then taken from root. The temporary
        // string lives until the end of the whole call, so its raw pointer stays valid throughout
        // LoadSkin.
        front->LoadSkin(result.skin, url.empty() ? nullptr : UText(std::u16string(url.begin(), url.end())).get(),
            host.get(), &error, 0, nullptr, root, nullptr, nullptr, nullptr);
        result.error = error ? TextOf(error.get()) : u"";
        return result;
    }
    Outcome LoadText(std::string_view xml) { return LoadURL("", ParseDocument(xml).get()); }

    TempFolder folder;
    std::string folderPath;
    ScopedVariable appFolder_;
    // Has to be set before BeforeInitialize reads it, which is why the derived fixture does it in
    // its constructor and not in a test body.
    bool withoutSystemInfo = false;
    QuellarPtr<MobileSkinSettingsInterface> front;
    QuellarPtr<MobilePlayerSettingsInterface> host;
};

const char* const kColourSkin = R"S(<skin><text name="t"/></skin>)S";

TEST_F(SkinSettingsTest, TheBaseColourIsTheHostsUnlessOneIsSet)
{
    ScopedClassOverride text(ControlInterface::kId, 4, &MakeReader<&ReadBaseColour>);
    ASSERT_TRUE(LoadText(kColourSkin).skin);
    // These are the bytes of 0xFF2993CC from the lowest up: 0xCC = 204, 0x93 = 147, 0x29 = 41,
    // 0xFF = 255.
    EXPECT_EQ(recorded.numbers, (std::vector<int32_t> {204, 147, 41, 255}));
    // Recording appends, so without this the second load's channels would follow the first four.
    recorded.numbers.clear();
    const uint32_t colour = 0xFF0062AA;
    front->SetBaseColor(&colour);
    ASSERT_TRUE(LoadText(kColourSkin).skin);
    // 0xFF0062AA split the same way: 0xAA = 170, 0x62 = 98, 0 and 255. The colour set on the front
    // end wins over the host's.
    EXPECT_EQ(recorded.numbers, (std::vector<int32_t> {170, 98, 0, 255}));
}

class SkinSettingsWithoutSystemInfoTest : public SkinSettingsTest {
protected:
    SkinSettingsWithoutSystemInfoTest() { withoutSystemInfo = true; }
};

TEST_F(SkinSettingsWithoutSystemInfoTest, TheBaseColourFallsBackWithoutSystemInfo)
{
    ScopedClassOverride text(ControlInterface::kId, 4, &MakeReader<&ReadBaseColour>);
    ASSERT_TRUE(LoadText(kColourSkin).skin);
    // The built-in fallback, 0xFF86E0F0 when written as one number.
    EXPECT_EQ(recorded.numbers, (std::vector<int32_t> {240, 224, 134, 255}));
}

TEST_F(SkinSettingsTest, AMissingOrBrokenDocumentGivesNoSkin)
{
    const std::string missing = folderPath + "missing.xml";
    const Outcome absent = LoadURL(missing);
    EXPECT_FALSE(absent.skin);
    EXPECT_EQ(absent.error, u"Cannot create reader " + std::u16string(missing.begin(), missing.end()));

    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before LoadURL reads it.
    std::ofstream(folderPath + "broken.xml") << "<skin><body";
    const Outcome broken = LoadURL(folderPath + "broken.xml");
    EXPECT_FALSE(broken.skin);
    EXPECT_EQ(broken.error, u"Cannot parse xml");

    // Deeper than the reader allows: refused as a document, not by running out of stack.
    std::string deep = "<skin>";
    for (int32_t i = 0; i < 300; ++i)
        deep += R"S(<body topleft="TL(0,0)" prefSize="1,1">)S";
    for (int32_t i = 0; i < 300; ++i)
        deep += "</body>";
    std::ofstream(folderPath + "deep.xml") << deep << "</skin>";
    const Outcome tooDeep = LoadURL(folderPath + "deep.xml");
    EXPECT_FALSE(tooDeep.skin);
    // Only the presence of a message is checked here, not its wording.
    EXPECT_FALSE(tooDeep.error.empty());

    // A document that parses but is refused by the loader gives no skin at all here, while the
    // loader's message still comes through.
    const Outcome failed = LoadText(R"S(<skin requiredVersion="9999"/>)S");
    EXPECT_FALSE(failed.skin);
    EXPECT_EQ(failed.error, Translated("InvalidSkinVersion", u"Skin requires newer version of the player"));
}

TEST_F(SkinSettingsTest, DefinesExpandToTheirOwnNames)
{
    ScopedClassOverride text(ControlInterface::kId, 4, &MakeReader<&ReadDefine>);
    front->AddDefine(UText(u"BASE_MOBILE").get());
    // Adding the same define twice must do no harm: the condition still holds and the text expands
    // to the name once.
    front->AddDefine(UText(u"BASE_MOBILE").get());
    ASSERT_TRUE(LoadText(R"S(<skin><if condition="BASE_MOBILE"><text name="t" text="%BASE_MOBILE%"/></if></skin>)S").skin);
    EXPECT_EQ(recorded.texts, (std::vector<std::u16string> {u"BASE_MOBILE"}));
}

// The control tree below a control, as text: tag, anchors and children.
std::string Describe(ControlInterface* control)
{
    // The cast isn't checked, so each control in the described tree must derive from
    // MobileGlyphPosition.
    auto* element = static_cast<MobileGlyphPosition*>(control);
    const std::u16string tag = control->GetTag();
    std::string text = std::string(tag.begin(), tag.end());
    for (const ControlAnchor& a : {element->topLeft(), element->bottomRight()})
        text += " " + std::to_string(a.xOffset) + "," + std::to_string(a.yOffset) + "," + std::to_string(a.xFraction)
            + "," + std::to_string(a.yFraction);
    QuellarPtr<QuellarSmartArray> children;
    // A control without a child list leaves children null; the loop tests for that and the result
    // is an empty pair of brackets.
    if (const auto list = QueryAs<ChildListInterface>(control))
        list->GetChildren(children);
    text += " [";
    for (int32_t i = 0; children && i < children->Count(); ++i) {
        QuellarPtr<> child;
        children->GetAt(child, i);
        // One semicolon follows each child at every depth, so counting them in the final text
        // gives the number of controls below the root.
        text += Describe(QueryAs<ControlInterface>(child).get()) + ";";
    }
    return text + "]";
}

TEST_F(SkinSettingsTest, TheFixtureSkinLoadsFromBothArchivesAndFromItsFolder)
{
    const std::filesystem::path fixtures = CheckoutPath("tests/ui/fixtures");
    std::filesystem::create_directories(folderPath + "skin");
    for (const char* file : {"skin.xml", "logo.png", "back.png"})
        std::filesystem::copy_file(fixtures / "skin" / file, folderPath + "skin/" + file);
    front->AddDefine(UText(u"BASE_MOBILE").get());

    std::vector<std::string> trees;
    // A failed ASSERT leaves only this lambda, not the test, and then no tree is added. The size
    // check after the loads catches that before the trees are indexed.
    const auto load = [&](const std::string& url) {
        const Outcome loaded = LoadURL(url);
        ASSERT_TRUE(loaded.skin) << url << ": " << std::string(loaded.error.begin(), loaded.error.end());
        QuellarPtr<ImageSurfaceInterface> logo;
        loaded.skin->GetStoredImage(logo, u"logo");
        ASSERT_TRUE(logo) << url;
        EXPECT_EQ(logo->GetWidth(), 6);
        QuellarPtr<ControlInterface> main;
        loaded.skin->GetStoredControl(main, u"main");
        ASSERT_TRUE(main);
        trees.push_back(Describe(main.get()));
    };
    for (const char* archive : {"skin-infozip.zip", "skin-pyzip.zip"}) {
        // Both archives are copied to the same name in turn, so the second copy has to overwrite
        // the first and the URL stays the same for both.
        std::filesystem::copy_file(fixtures / archive, folderPath + "skin.zip",
            std::filesystem::copy_options::overwrite_existing);
        load(folderPath + "skin.zip::skin.xml");
    }
    // A backslash is accepted as the separator here, while the rest of the path uses forward
    // slashes.
    load(folderPath + "skin\\skin.xml");
    ASSERT_EQ(trees.size(), 3u);
    EXPECT_EQ(trees[0], trees[1]);
    EXPECT_EQ(trees[0], trees[2]);
    // The bitmap, the two rows and the picture the condition adds.
    EXPECT_EQ(std::count(trees[0].begin(), trees[0].end(), ';'), 4);
}

} // namespace
} // namespace quellar::testing
