/*
 * Exercises a skin's bitmap bank: finding pictures by reference, scaling and cropping them,
 * caching them by scope, and building new ones from XML elements. The fixture starts the services,
 * then wires each bank to a colour bank, a base path and a scale, in that order, before a picture
 * is asked for. Pictures come from a file system double that serves local fixture files and logs
 * what it was asked. Tests judge the bank by the surfaces it returns, by its message texts and by
 * that log.
 */
#include "codecs/CodecsClasses.h"
#include "kernel/container/Comparators.h"
#include "kernel/container/QuellarSmartBank.h"
#include "kernel/fs/FileSystemInterface.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/services/Create.h"
#include "platform/linux/PlatformClasses.h"
#include "kernel/stream/DataBufferInterface.h"
#include "kernel/text/StringFunctions.h"
#include "services/xml/XMLInterfaces.h"
#include "tests/support/CheckoutPath.h"
#include "tests/support/ImageMagickProbes.h"
#include "tests/support/TestControls.h"
#include "tests/ui/UiFixture.h"
#include "ui/interfaces/SkinBankInterfaces.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace quellar::testing {
namespace {

// A null pointer turns into "(null)", so a test can tell that no message came back from an empty
// message.
std::u16string Text(const QuellarPtr<QuellarUString>& text)
{
    return text ? std::u16string(text->text(), text->length()) : u"(null)";
}

// The text of `key` as the services at hand translate it.
std::u16string Translated(const char* key, const char16_t* fallback)
{
    UStringPtr translated;
    TranslateOr(translated, key, fallback);
    return Text(translated);
}

// A message that names what it is about.
std::u16string Message(const char* key, const char16_t* fallback, std::u16string_view text)
{
    // The space belongs after the opening bracket. With the fallback in use, the reference b gives
    // `Bitmap isn't defined< b>`.
    return Translated(key, fallback) + u"< " + std::u16string(text) + u">";
}

// Keeps the low byte of each UTF-16 unit, which is lossless only for Latin-1 text such as the
// paths and file names used here. A null pointer gives an empty string, because the loop condition
// tests it first.
std::string Narrow(const QuellarUString* text)
{
    std::string out;
    for (int32_t i = 0; text && i < text->length(); ++i)
        out += static_cast<char>(text->text()[i]);
    return out;
}

// A file system that serves the committed picture fixtures under any folder and records every
// URL it is asked to open, so a test sees each read of a picture file.
class RecordingFileSystem final
    : public ObjectBase
    , public FileSystemInterface {
public:
    // ObjectBase is the first base, so it is already constructed when ownRefBlock() is evaluated
    // for the interface base.
    RecordingFileSystem()
        : FileSystemInterface(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // One view answers for both file interfaces and for the any id; other ids get null.
        return id == FileSystemInterface::kId || id == FileOpenInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }

    // Serves a fixture by the last part of the URL. "/skins/main/icons/probe-palette-20x10.bmp" is
    // read from tests/ui/fixtures/probe-palette-20x10.bmp, so the folder matters only to the log.
    QuellarPtr<ReadStreamInterface>& Open(QuellarPtr<ReadStreamInterface>& out, const QuellarUString* url, int32_t) override
    {
        // Cleared first, so that the early return for a missing fixture hands back null and not
        // the caller's old stream.
        out = nullptr;
        const std::string text = Narrow(url);
        // Logged before the file is looked for, so an attempt that fails is counted as well.
        opened.push_back(text);
        // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, which keeps the
        // whole text.
        const std::string file = text.substr(text.find_last_of("/\\") + 1);
        std::ifstream in(CheckoutPath("tests/ui/fixtures/" + file), std::ios::binary);
        if (!in)
            return out;
        const std::vector<char> bytes {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const auto buffer = Create<DataBufferInterface>();
        buffer->CopyIn(bytes.data(), static_cast<int32_t>(bytes.size()));
        // The bytes go in through the buffer view and leave through the stream view of the same
        // object.
        out = QueryAs<ReadStreamInterface>(buffer);
        return out;
    }
    // This and the remaining operations log their own name and fail. A test that expects an empty
    // log therefore notices any use of the file system, not just opens.
    QuellarPtr<>& MakeURL(QuellarPtr<>& out, const QuellarUString*) override
    {
        opened.push_back("MakeURL");
        out = nullptr;
        return out;
    }
    ResultCode Move(const QuellarUString*, const QuellarUString*) override
    {
        opened.push_back("Move");
        return Result::Failed;
    }
    QuellarPtr<FileSystemDriverInterface>& FindDriver(QuellarPtr<FileSystemDriverInterface>& out, const QuellarUString*) override
    {
        opened.push_back("FindDriver");
        out = nullptr;
        return out;
    }
    ResultCode CreateFolderPath(const QuellarUString*) override
    {
        opened.push_back("CreateFolderPath");
        return Result::Failed;
    }

    // Requests in call order; tests look at the first entry, the number of entries or the whole
    // list.
    std::vector<std::string> opened;
};

// The picture is 20 pixels wide and 10 high; the expected sizes below are worked out from that.
constexpr const char16_t* kPicture = u"probe-palette-20x10.bmp";

class SkinBitmapBankTest : public UiFixture {
protected:
    // Adds to the classes of the base fixture what the bank needs to turn file bytes into surfaces
    // and to resolve references against its base.
    void BeforeInitialize(ClassRegistry& registry) override
    {
        UiFixture::BeforeInitialize(registry);
        RegisterCodecsClasses(registry);
        // The URL classes of the platform parse the base URL.
        RegisterPlatformClasses(registry);
    }
    // The order matters: Create needs running services, and NewBank hands over `colours` and
    // `files`, so both must exist before it is called.
    void SetUp() override
    {
        UiFixture::SetUp();
        files = QuellarPtr<RecordingFileSystem>(new RecordingFileSystem);
        colours = Create<SkinColorBankInterface>();
        bank = NewBank();
        ASSERT_TRUE(bank && colours);
    }
    // Lets go of the service-made objects while the services still run. The bank goes first, ahead
    // of the two objects it was given as plain pointers.
    void TearDown() override
    {
        bank = nullptr;
        colours = nullptr;
        files = nullptr;
        UiFixture::TearDown();
    }

    // The scale counts in 256ths: 256 keeps a picture's size, 384 is one and a half times, 128 is
    // half.
    QuellarPtr<SkinBitmapBankInterface> NewBank(int32_t scale = 256)
    {
        auto fresh = Create<SkinBitmapBankInterface>();
        fresh->SetColorBank(colours.get());
        // The base names a file, and references are resolved against its folder. The last argument
        // is the fallback bank, which only one test supplies.
        fresh->SetBase(UText(u"/skins/main/skin.xml").get(), files.get(), nullptr);
        fresh->SetScale(&scale);
        return fresh;
    }
    // The result code of GetImage is dropped; a null image is the sign of failure here. Pass
    // `message` to learn the reason.
    QuellarPtr<ImageSurfaceInterface> Get(const char16_t* reference, int32_t scale2 = 0,
        QuellarPtr<QuellarUString>* message = nullptr)
    {
        QuellarPtr<ImageSurfaceInterface> image;
        bank->GetImage(image, UText(reference).get(), message, scale2);
        return image;
    }
    // Builds the tag in memory, so the tests reach LoadElement without parsing any XML text.
    static QuellarPtr<XMLTagInterface> Element(const char16_t* tag,
        std::initializer_list<std::pair<const char16_t*, const char16_t*>> attributes)
    {
        auto element = Create<XMLTagInterface>();
        element->SetName(UText(tag).get());
        for (const auto& [name, value] : attributes)
            element->SetAttribute(name, UText(value).get());
        return element;
    }
    // A 4x2 image of distinct opaque colours defined under `name`.
    QuellarPtr<ImageSurfaceInterface> DefineSample(const char16_t* name)
    {
        auto image = Create<ImageSurfaceInterface>();
        image->Create(4, 2, 0, nullptr, 0);
        // The pixel at x, y is 0x102030 times 1 + x + 4y: the first is 0xFF102030, the next
        // 0xFF204060, the last 0xFF810180. The largest product still fits in 24 bits, so the alpha
        // byte stays at 0xFF.
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t x = 0; x < 4; ++x)
                image->GetScanline(y)[x] = 0xFF000000u | static_cast<uint32_t>(0x102030 * (1 + x + 4 * y));
        bank->Define(UText(name).get(), image.get());
        return image;
    }
    // Copies the pixels row by row through GetScanline, so the result can be compared after the
    // surface itself has been altered.
    static std::vector<uint32_t> Pixels(ImageSurfaceInterface& image)
    {
        std::vector<uint32_t> pixels;
        for (int32_t y = 0; y < image.GetHeight(); ++y)
            pixels.insert(pixels.end(), image.GetScanline(y), image.GetScanline(y) + image.GetWidth());
        return pixels;
    }

    // Held by its concrete type, because the tests read `opened`.
    QuellarPtr<RecordingFileSystem> files;
    QuellarPtr<SkinColorBankInterface> colours;
    QuellarPtr<SkinBitmapBankInterface> bank;
};

TEST_F(SkinBitmapBankTest, PicturesScaleBySkinScaleUnlessScale2SaysOtherwise)
{
    // A width of 20 at scale 384 is 20 * 384 / 256 = 30 when scale2 is 0. With 1 it stays at 20.
    // With 2 it is 20 at scale 384 but 10 at scale 128, so that mode still follows a smaller
    // scale.
    struct Case {
        int32_t scale;
        int32_t scale2;
        int32_t width;
        int32_t height;
    };
    for (const Case c : {Case {384, 0, 30, 15}, Case {384, 1, 20, 10}, Case {384, 2, 20, 10}, Case {256, 0, 20, 10},
             Case {128, 0, 10, 5}, Case {128, 2, 10, 5}}) {
        SCOPED_TRACE(::testing::Message() << c.scale << " scale2 " << c.scale2);
        // A bank keeps the pictures it has decoded, so each case starts with an empty one made for
        // its own scale.
        bank = NewBank(c.scale);
        const auto image = Get(kPicture, c.scale2);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->GetWidth(), c.width);
        EXPECT_EQ(image->GetHeight(), c.height);
    }
    // The reference replaces the file name of the base: "/skins/main/skin.xml" becomes
    // "/skins/main/" plus the reference.
    EXPECT_EQ(files->opened.front(), "/skins/main/probe-palette-20x10.bmp");
}

TEST_F(SkinBitmapBankTest, CropIsScaledAndCutFromTheScaledPicture)
{
    // At scale 384 the crop 2,2,4,4 becomes an offset of 3 and a size of 6, since 2 * 384 / 256 =
    // 3 and 4 * 384 / 256 = 6.
    bank = NewBank(384);
    QuellarPtr<QuellarUString> message;
    ASSERT_EQ(bank->LoadElement(Element(u"image", {{u"name", u"part"}, {u"image", kPicture}, {u"crop", u"2,2,4,4"}}).get(),
                  &message, nullptr, 0),
        0);
    // The whole picture comes from the same bank at the same scale, so each pixel must match
    // exactly, with no tolerance for resampling.
    const auto scaled = Get(kPicture);
    const auto part = Get(u"part");
    ASSERT_TRUE(scaled && part);
    ASSERT_EQ(part->GetWidth(), 6);
    ASSERT_EQ(part->GetHeight(), 6);
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 6; ++x)
            EXPECT_EQ(part->GetScanline(y)[x], scaled->GetScanline(y + 3)[x + 3]) << x << "," << y;
}

TEST_F(SkinBitmapBankTest, UnreadableCropIsReportedAndTheSourceUsedWhole)
{
    QuellarPtr<QuellarUString> message;
    // A crop that can't be read doesn't fail the load: the result is still 0 and only the message
    // tells of it.
    EXPECT_EQ(bank->LoadElement(Element(u"image", {{u"name", u"part"}, {u"image", kPicture}, {u"crop", u"2,x,4,4"}}).get(),
                  &message, nullptr, 0),
        0);
    EXPECT_EQ(Text(message), u"Unknown TL: 2,x,4,4");
    const auto part = Get(u"part");
    ASSERT_TRUE(part);
    EXPECT_EQ(part->GetWidth(), 20);
    // The same surface stands behind both names; no copy is made when nothing is cut.
    EXPECT_EQ(part.get(), Get(kPicture).get());
}

TEST_F(SkinBitmapBankTest, FileIsDecodedOncePerScope)
{
    Get(kPicture);
    Get(kPicture);
    EXPECT_EQ(files->opened.size(), 1u);

    // A new bank has nothing decoded yet, so the next read has to happen inside the pushed scope.
    bank = NewBank();
    files->opened.clear();
    const int32_t scope = bank->PushScope();
    EXPECT_TRUE(Get(kPicture));
    // Popping the scope drops the picture decoded in it. The following Get has to open the file
    // again, which makes two entries in the log.
    bank->PopScope(scope);
    EXPECT_TRUE(Get(kPicture));
    EXPECT_EQ(files->opened.size(), 2u);
}

TEST_F(SkinBitmapBankTest, FallbackBankAnswersInsteadOfFiles)
{
    const auto fallback = Create<QuellarSmartSimpleBank>();
    // Keys are compared by text. UText makes a new string object for each call, so the lookups
    // below need more than object identity.
    fallback->SetKeyComparator(Create<ComparatorInterface>(QuellarUStringComparator::kPrimaryId).get());
    bank->SetBase(UText(u"/skins/main/skin.xml").get(), nullptr, fallback.get());
    QuellarPtr<QuellarUString> message;
    EXPECT_FALSE(Get(kPicture, 0, &message));
    EXPECT_EQ(Text(message), Message("BitmapNotDefined", u"Bitmap isn't defined", kPicture));
    // The failed lookup leaves one entry in the fallback bank: the reference as its key, with a
    // null value.
    EXPECT_EQ(fallback->Count(), 1);
    QuellarPtr<> entry;
    EXPECT_FALSE(fallback->Get(entry, UText(kPicture).get()));
    EXPECT_TRUE(files->opened.empty());
}

TEST_F(SkinBitmapBankTest, FileNamesThatLeaveTheSkinFolderAreRefused)
{
    // Covers steps to the parent folder, rooted paths with either separator, a drive prefix, a URL
    // scheme, archive members and the empty reference. "icons/../../x.png" enters a folder first
    // and still ends up above the base.
    for (const char16_t* reference : {u"../x.png", u"/etc/x.png", u"\\etc\\x.png", u"icons/../../x.png", u"C:x.png",
             u"http://h/x.png", u"a.zip::b.png", u"icons/a.zip::b.png", u""}) {
        SCOPED_TRACE(Narrow(UText(reference).get()));
        bank = NewBank();
        QuellarPtr<QuellarUString> message;
        EXPECT_FALSE(Get(reference, 0, &message));
        EXPECT_EQ(Text(message), Message("BitmapNotDefined", u"Bitmap isn't defined", reference));
    }
    // The refusal comes before the file system is asked anything.
    EXPECT_TRUE(files->opened.empty());

    EXPECT_TRUE(Get(u"icons/probe-palette-20x10.bmp"));
    // Two dots inside a folder name are no step to the parent, so a plain search for ".." would
    // refuse too much.
    EXPECT_TRUE(Get(u"a..b/probe-palette-20x10.bmp"));
    EXPECT_EQ(files->opened,
        (std::vector<std::string> {"/skins/main/icons/probe-palette-20x10.bmp", "/skins/main/a..b/probe-palette-20x10.bmp"}));
}

TEST_F(SkinBitmapBankTest, DefinitionsAndMissingAttributes)
{
    const auto image = DefineSample(u"a");
    // This call has no way to return a message, so the bank keeps it. The next call that takes one
    // gets it, which is why asking for "b" below reports "a".
    EXPECT_EQ(bank->Define(UText(u"a").get(), image.get()), -1);
    QuellarPtr<QuellarUString> message;
    EXPECT_FALSE(Get(u"b", 0, &message));
    EXPECT_EQ(Text(message), Message("BitmapAlreadyDefined", u"Bitmap is already defined", u"a"));

    bank = NewBank();
    EXPECT_EQ(bank->LoadElement(Element(u"image", {{u"image", kPicture}}).get(), &message, nullptr, 0), -1);
    // Translated adds no separator, so any space after the colon has to come from the looked-up
    // text.
    EXPECT_EQ(Text(message), Translated("UndefinedParameter", u"Undefined parameter:") + u"name");
    EXPECT_EQ(bank->LoadElement(Element(u"image", {{u"name", u"n"}, {u"image", u"missing.png"}}).get(), &message, nullptr, 0), -1);
    // The message names the file that couldn't be read, not the name the element would have
    // defined.
    EXPECT_EQ(Text(message), Message("BitmapNotDefined", u"Bitmap isn't defined", u"missing.png"));
    EXPECT_EQ(bank->LoadElement(Element(u"unknown", {}).get(), &message, nullptr, 0), -1);
    EXPECT_EQ(Text(message), Translated("ColorsLoadingFailure", u"Colors loading failed"));

    // This bank was given no base, file system or colour bank; the load must fail with -1 even
    // though the caller wants no message.
    const auto without = Create<SkinBitmapBankInterface>();
    EXPECT_EQ(without->LoadElement(Element(u"image", {{u"name", u"n"}, {u"image", kPicture}}).get(), nullptr, nullptr, 0), -1);
}

TEST_F(SkinBitmapBankTest, ReplaceTakesTheNameOverAndClearEmptiesTheBank)
{
    DefineSample(u"a");
    const auto other = Create<ImageSurfaceInterface>();
    other->Create(1, 1, 0, nullptr, 0);
    // Replace succeeds on a name that is taken, where Define answers -1.
    EXPECT_EQ(bank->Replace(UText(u"a").get(), other.get()), 0);
    EXPECT_EQ(Get(u"a").get(), other.get());
    EXPECT_EQ(bank->Clear(), 0);
    QuellarPtr<EnumeratorInterface> names;
    bank->GetNames(names);
    ASSERT_TRUE(names);
    // An empty bank still hands out an enumerator; its first MoveNext answers 0.
    EXPECT_EQ(names->MoveNext(), 0);
}

TEST_F(SkinBitmapBankTest, ChangeHueWithoutCloneRecoloursTheSource)
{
    const auto source = DefineSample(u"src");
    // A copy taken beforehand is needed, because without `clone` the element changes the pixels of
    // its base in place.
    const auto before = Pixels(*source);
    ASSERT_EQ(bank->LoadElement(Element(u"changehue", {{u"name", u"hue"}, {u"base", u"src"}, {u"color", u"#FF0000"}}).get(),
                  nullptr, nullptr, 0),
        0);
    EXPECT_NE(Pixels(*source), before);
    // The new name refers to the base surface itself, so "src" and "hue" now show the same changed
    // picture.
    EXPECT_EQ(Get(u"hue").get(), source.get());

    const auto other = DefineSample(u"src2");
    const auto kept = Pixels(*other);
    ASSERT_EQ(bank->LoadElement(Element(u"changehue",
                                    {{u"name", u"hue2"}, {u"base", u"src2"}, {u"color", u"#FF0000"}, {u"clone", u"true"}})
                                    .get(),
                  nullptr, nullptr, 0),
        0);
    EXPECT_EQ(Pixels(*other), kept);
    // Both samples start with equal pixels, so the cloned result must equal the one made in place.
    EXPECT_EQ(Pixels(*Get(u"hue2")), Pixels(*Get(u"hue")));
}

TEST_F(SkinBitmapBankTest, ReplaceColorWithoutNewChangesNothing)
{
    const auto source = DefineSample(u"src");
    ASSERT_EQ(bank->LoadElement(Element(u"replacecolor", {{u"name", u"same"}, {u"base", u"src"}, {u"old", u"#102030"}}).get(),
                  nullptr, nullptr, 0),
        0);
    const auto same = Get(u"same");
    ASSERT_TRUE(same);
    // Unlike changehue, this element makes a new surface without being asked to, even when no
    // pixel changes.
    EXPECT_NE(same.get(), source.get());
    EXPECT_EQ(Pixels(*same), Pixels(*source));

    QuellarPtr<QuellarUString> message;
    EXPECT_EQ(bank->LoadElement(Element(u"replacecolor", {{u"name", u"r"}, {u"base", u"src"}}).get(), &message, nullptr, 0), -1);
    EXPECT_EQ(Text(message), Translated("UndefinedParameter", u"Undefined parameter:") + u"old");
    // The failure reports the missing attribute, yet the name has been defined all the same.
    EXPECT_TRUE(Get(u"r"));
}

TEST_F(SkinBitmapBankTest, AlphaMaskChildIsStoredOnlyWhenTheElementSaysSo)
{
    DefineSample(u"src");
    // The child says store="true" in both rounds; what changes is the last argument of
    // LoadElement, and that decides whether `stored` receives the picture.
    for (const uint8_t store : {uint8_t {0}, uint8_t {1}}) {
        SCOPED_TRACE(store);
        const auto stored = Create<SkinBitmapBankInterface>();
        auto element = Element(u"alphamask", {{u"mask", u"#102030"}});
        auto child = Element(u"item", {{u"name", u"masked"}, {u"base", u"src"}, {u"store", u"true"}});
        element->Add(child.get());
        ASSERT_EQ(bank->LoadElement(element.get(), nullptr, stored.get(), store), 0);
        const auto masked = Get(u"masked");
        ASSERT_TRUE(masked);
        // The first sample pixel is 0x102030, the mask colour, so its alpha drops to 0. Its
        // neighbour 0x204060 doesn't match and stays opaque.
        EXPECT_EQ(masked->GetScanline(0)[0] >> 24, 0u);
        EXPECT_EQ(masked->GetScanline(0)[1] >> 24, 255u);
        QuellarPtr<ImageSurfaceInterface> kept;
        stored->GetImage(kept, UText(u"masked").get(), nullptr, 0);
        EXPECT_EQ(static_cast<bool>(kept), store != 0);
        // The name has to be free again, or the second round would try to define it twice.
        bank->Remove(UText(u"masked").get());
    }
}

TEST_F(SkinBitmapBankTest, ImageMagickPicturesDecodeWithTheirProbePixel)
{
    struct Case {
        const char16_t* file;
        int32_t width;
        int32_t height;
        int32_t tolerance;
        // Pictures without an alpha channel come with alpha 0: colours only.
        int32_t bytes;
    };
    const auto probes = ReadImageMagickProbes();
    for (const Case& c : {Case {u"probe-alpha-16x8.png", 16, 8, 0, 4}, Case {u"probe-interlaced-24x12.png", 24, 12, 0, 4},
             Case {u"probe-q95-32x16.jpg", 32, 16, 2, 4}, Case {u"probe-palette-20x10.bmp", 20, 10, 0, 3}}) {
        const std::string file = Narrow(UText(c.file).get());
        SCOPED_TRACE(file);
        // Asserted first, because probes.at(file) below throws for a file without a probe.
        ASSERT_EQ(probes.count(file), 1u);
        const auto image = Get(c.file);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->GetWidth(), c.width);
        EXPECT_EQ(image->GetHeight(), c.height);
        // The probe is the pixel at x 3, y 4, which lies inside even the smallest picture, 16 by
        // 8. Only the lossy JPEG gets a tolerance.
        ExpectProbePixel(image->GetScanline(4)[3], probes.at(file), c.tolerance, c.bytes);
    }
}

} // namespace
} // namespace quellar::testing
