/*
 * Drives two loaders of translation tables, number 0 for keys with quoted texts and number 1 for
 * lines of source and translation parted by a bar, and the internationalizer that puts their
 * tables to use. Entries calls a loader directly and walks its key and value enumerators side by
 * side, which shows the parsed result without any lookup. Load and T take the longer path: Load
 * fills the internationalizer that the fixture holds, and T reads it back through the kernel's
 * Translate. That works because Create hands out one shared internationalizer, which one of the
 * tests checks.
 */
#include "kernel/object/ClassInfo.h"
#include "kernel/services/Create.h"
#include "kernel/text/CodePage.h"
#include "kernel/text/InternationalizerInterface.h"
#include "kernel/text/StringFunctions.h"
#include "services/text/TranslationTableLoaderInterface.h"
#include "services/text/TranslationTables.h"
#include "services/url/UrlText.h"
#include "tests/services/FakeStreams.h"
#include "tests/services/ServicesLibraryFixture.h"
#include "tests/support/CheckoutPath.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>

using namespace quellar;
using namespace quellar::testing;

namespace {

// Holds the internationalizer for the length of one test, with helpers for both ways into the
// tables.
class TranslationTablesTest : public ServicesLibraryFixture {
protected:
    void SetUp() override
    {
        // The base set-up runs first, because Create below draws on the services it brings up.
        ServicesLibraryFixture::SetUp();
        translator = Create<InternationalizerInterface>();
        // A fatal failure in SetUp keeps the test body from running, so the tests may use
        // translator without checking it.
        ASSERT_TRUE(translator);
    }
    void TearDown() override
    {
        // The reference is given back before the base takes the services down, so it does not
        // outlive them.
        translator = nullptr;
        ServicesLibraryFixture::TearDown();
    }

    static QuellarPtr<DataBufferInterface> File(const std::string& bytes) { return MakeBuffer(BytesOf(bytes)); }

    // Answers the internationalizer's own result code. A null base means no base table at all,
    // which is not the same as a base file with no bytes in it.
    ResultCode Load(const std::string& source, const std::string* base = nullptr)
    {
        const auto sourceBuffer = File(source);
        // Both buffers are named locals because the call below takes raw pointers; they have to
        // live until it returns.
        const auto baseBuffer = base ? File(*base) : QuellarPtr<DataBufferInterface>();
        return translator->Load(0, sourceBuffer.get(), baseBuffer.get());
    }

    // The kernel's Translate, the way every caller reads the table.
    static std::u16string T(const char* key)
    {
        // Holds the translated string while its characters are copied into the result.
        UStringPtr out;
        return std::u16string(TextOf(Translate(out, key).get()));
    }

    // A loader's entries; nothing when it rejects the file.
    static std::map<std::string, std::u16string> Entries(int32_t loader, const std::string& file,
        BankInterface* base = nullptr, ResultCode* result = nullptr)
    {
        // The loader number picks the format: 0 reads quoted texts, 1 reads lines with a bar.
        const auto reader = Create<TranslationTableLoaderInterface>(TranslationTableLoaderInterface::kId, loader);
        QuellarPtr<EnumeratorInterface> keys;
        QuellarPtr<EnumeratorInterface> values;
        // The buffer made here is gone at the end of this statement, yet the enumerators are read
        // further down, so a loader must not leave them pointing into the file's bytes.
        const ResultCode answer = reader->Load(File(file).get(), base, keys, values);
        if (result)
            *result = answer;
        std::map<std::string, std::u16string> entries;
        if (answer < 0) {
            // A rejected file must leave both enumerators null, not half filled.
            EXPECT_FALSE(keys || values);
            return entries;
        }
        // When the keys run out, the short circuit leaves the values unmoved, so the check after
        // the loop asks for a true surplus value.
        while (keys->MoveNext() && values->MoveNext()) {
            InterfaceView* key = nullptr;
            InterfaceView* value = nullptr;
            keys->Current(key);
            values->Current(value);
            const auto* key8 = static_cast<QuellarString*>(key->QueryInterface(QuellarString::kId));
            const auto* text = static_cast<QuellarUString*>(value->QueryInterface(QuellarUString::kId));
            // A key met twice keeps its later text here, and the order of the entries is lost, so
            // the comparisons say nothing about order.
            entries[std::string(key8->text(), static_cast<size_t>(key8->length()))] = std::u16string(TextOf(text));
        }
        EXPECT_FALSE(values->MoveNext());
        return entries;
    }

    // {a: Hello, b: Bye} as the Internationalizer would build it from a TTB base file.
    static QuellarPtr<BankInterface> Base()
    {
        auto bank = MakeTranslationBank();
        for (const auto& [key, text] : std::map<std::string, std::u16string> { { "a", u"Hello" }, { "b", u"Bye" } }) {
            StringPtr key8;
            CString::FromText(key8, key.c_str());
            bank->Set(key8.get(), MakeUString(text).get());
        }
        return bank;
    }

    QuellarPtr<InternationalizerInterface> translator;
};

using Table = std::map<std::string, std::u16string>;

} // namespace

// Fixes the grammar of the quoted format: what may part a key from its text, which escapes count,
// which encodings are read and what makes a whole file invalid.
TEST_F(TranslationTablesTest, TtbEntriesAreKeysWithQuotedTexts)
{
    const Table expected { { "hours", u"h" }, { "min", u"m" } };
    EXPECT_EQ(Entries(0, "hours \"h\"\r\nmin \"m\"\r\n"), expected);
    EXPECT_EQ(Entries(0, "hours \"h\" min \"m\""), expected);
    // The blanks after min are what make this legal: a key that touches the line end is among the
    // rejected files below.
    EXPECT_EQ(Entries(0, "hours\t\"h\"\nmin  \n  \"m\""), expected) << "a text may follow on a later line";
    // The file holds a backslash and a letter here; the expected text holds the real line break,
    // tab and carriage return.
    EXPECT_EQ(Entries(0, "hours \"a\\nb\\tc\\rd\""), (Table { { "hours", u"a\nb\tc\rd" } }));
    EXPECT_EQ(Entries(0, "k \"first\" k \"second\""), (Table { { "k", u"second" } }));
    EXPECT_EQ(Entries(0, "k \"line one\nline two\""), (Table { { "k", u"line one\nline two" } }));
    // A lone opening quote at the very end gives an empty text, whereas an opening quote with
    // characters after it and no closing one is rejected.
    EXPECT_EQ(Entries(0, "k \""), (Table { { "k", u"" } })) << "a quote as the last character";
    EXPECT_EQ(Entries(0, "\xEF\xBB\xBFk \"caf\xC3\xA9\""), (Table { { "k", u"caf\u00E9" } }));
    // UTF-16 with its byte order mark: 2 bytes of mark and 5 units of 2 bytes make 12. The length
    // is given because the string would otherwise end at the first zero byte.
    EXPECT_EQ(Entries(0, std::string("\xFF\xFE" "k\0 \0\"\0x\0\"\0", 12)), (Table { { "k", u"x" } }));

    struct Rejected {
        const char* why;
        std::string file;
    };
    const Rejected rejected[] = {
        { "key directly before a line end", "hours\n\"h\"" },
        { "unclosed quote", "hours \"h" },
        { "key without text", "hours \"h\" min" },
        { "text without key", "\"h\"" },
        { "empty file", "" },
    };
    for (const Rejected& file : rejected) {
        // Starts as a success code, so the expected failure has to come from the loader.
        ResultCode result = 0;
        EXPECT_TRUE(Entries(0, file.file, nullptr, &result).empty()) << file.why;
        EXPECT_EQ(result, Result::Failed) << file.why;
    }
}

// Follows one internationalizer through loads, a failed load and a clear. A key without an entry
// comes back as its own text, which is how the test sees that a table is gone.
TEST_F(TranslationTablesTest, InternationalizerTranslatesByExactKey)
{
    EXPECT_EQ(T("hours"), u"hours");
    ASSERT_EQ(Load("hours \"h\"\nmin \"m\"\n"), 0);
    EXPECT_EQ(T("hours"), u"h");
    EXPECT_EQ(T("min"), u"m");
    // Keys match by exact case, so this one falls through to itself.
    EXPECT_EQ(T("Hours"), u"Hours");
    EXPECT_EQ(T("unknown"), u"unknown");
    UStringPtr out;
    // A null key has nothing to fall back on and gives no string.
    EXPECT_FALSE(translator->Translate(out, 0, nullptr));

    // A failed load drops the table it replaces.
    EXPECT_EQ(Load("hours \"h"), Result::Failed);
    EXPECT_EQ(T("hours"), u"hours");

    // A file of white space alone is accepted, but it brings no entries, so the key shows again.
    EXPECT_EQ(Load(" \r\n\t "), 0);
    EXPECT_EQ(T("hours"), u"hours");
    ASSERT_EQ(Load("hours \"h\""), 0);
    EXPECT_EQ(translator->Clear(), 0);
    EXPECT_EQ(T("hours"), u"hours");
    // Asking for the service again yields the same object, which is why T sees what Load put
    // there.
    EXPECT_EQ(Create<InternationalizerInterface>().get(), translator.get());
}

// In this format a line names a text of the base table, not a key. The loader looks up which base
// key has that text and gives the translation under this key.
TEST_F(TranslationTablesTest, StbTranslatesABaseTableByText)
{
    const auto base = Base();
    // Blanks before the bar are dropped for the match, those after it belong to the translation:
    // "Hello | Salut" matches "Hello" and gives " Salut".
    EXPECT_EQ(Entries(1, "Hello | Salut\n", base.get()), (Table { { "a", u" Salut" } }));
    // The lines need not follow the order of the base, and blanks at the end of a translation are
    // cut while the leading ones stay.
    EXPECT_EQ(Entries(1, "Bye|Ciao\r\nHello   |  Salut  \r\n", base.get()), (Table { { "a", u"  Salut" }, { "b", u"Ciao" } }));
    EXPECT_EQ(Entries(1, "Hello|x\nHello|y", base.get()), (Table { { "a", u"y" } }));
    EXPECT_EQ(Entries(1, "hello|x", base.get()), Table {}) << "texts are matched case-sensitively";
    // An empty translation keeps the base text, at the end of the file too.
    ResultCode result = -7;
    EXPECT_EQ(Entries(1, "Hello |\nBye|Ciao", base.get(), &result), (Table { { "b", u"Ciao" } }));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Entries(1, "Bye|Ciao\nHello |  ", base.get(), &result), (Table { { "b", u"Ciao" } }));
    EXPECT_EQ(result, 0);

    auto single = MakeTranslationBank();
    StringPtr key;
    CString::FromText(key, "k");
    single->Set(key.get(), MakeUString(u"x").get());
    EXPECT_EQ(Entries(1, "x|y", single.get()), (Table { { "k", u"y" } })) << "a one-character source text";

    // In turn: no bar in the line, no source text before the bar, a line break ahead of the bar,
    // and no content.
    for (const char* file : { "Hello Salut\n", "|Salut\n", "Hello\n| Salut", "" }) {
        ResultCode rejected = 0;
        EXPECT_TRUE(Entries(1, file, base.get(), &rejected).empty()) << file;
        EXPECT_EQ(rejected, Result::Failed) << file;
    }
    ResultCode withoutBase = 0;
    Entries(1, "Hello|Salut", nullptr, &withoutBase);
    EXPECT_EQ(withoutBase, Result::Failed);
}

// With both files given, the base is read as quoted texts and the bar format is laid over it, so a
// key that the second file leaves out keeps its base text.
TEST_F(TranslationTablesTest, StbOverTtbBaseKeepsUntranslatedBaseTexts)
{
    const std::string base = "a \"Hello\"\nb \"Bye\"\n";
    ASSERT_EQ(Load("Hello | Salut\n", &base), 0);
    EXPECT_EQ(T("a"), u" Salut");
    EXPECT_EQ(T("b"), u"Bye");

    // A rejected STB file leaves the base table.
    ASSERT_EQ(Load("|Salut\n", &base), 0);
    EXPECT_EQ(T("a"), u"Hello");

    // Without a base, STB fails like TTB: no table.
    EXPECT_EQ(Load("Hello | Salut\n"), Result::Failed);
    EXPECT_EQ(T("a"), u"a");
}

// The English table that goes beside the program is whole TTB, and carries the texts whose
// variables the client fills in.
TEST_F(TranslationTablesTest, TheEnglishTableBesideTheProgramLoads)
{
    // Binary mode hands the loader the bytes as they lie in the file, with no change to line ends.
    std::ifstream in(CheckoutPath("platform/linux/translation.ttb"), std::ios::binary);
    // The extra parentheses keep this from being read as a function declaration. A file that
    // cannot be opened gives an empty string, which the loader rejects, so the check of the result
    // below catches that too.
    const std::string file((std::istreambuf_iterator<char>(in)), {});
    ResultCode result = -1;
    const auto entries = Entries(0, file, nullptr, &result);
    ASSERT_EQ(result, 0);
    EXPECT_GT(entries.size(), 50u);
    // Keys are looked up exactly as spelled here, so a spelling corrected on one side alone would
    // no longer match.
    const std::pair<const char*, const char16_t*> expected[] = {
        {"LangID", u"en"}, {"TVSet-2", u"TV"}, {"Febrary", u"February"}, {"I_CurrentDay", u"%day% %month%"},
        {"BadUser", u"Unknown user."}, {"OpenErr", u"Cannot play"},
    };
    for (const auto& [key, text] : expected) {
        // Checked first because at() would throw on a missing key.
        ASSERT_TRUE(entries.count(key)) << key;
        EXPECT_EQ(entries.at(key), text) << key;
    }
    EXPECT_NE(entries.at("UpdateRequiredText").find(u"%application%"), std::u16string::npos);
}
