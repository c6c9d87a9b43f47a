/*
 * Translates between code page numbers and character set names with one constant table, searched
 * from the top in both directions. Several names may share a number, so a round trip can change
 * the spelling: "iso_8859-1" gives 1252, and 1252 gives "iso8859-1". Nothing here changes after
 * construction, so the lookups take no lock.
 */
#include "services/text/QuellarCodePageInfo.h"

#include "kernel/services/Create.h"
#include "kernel/string/StringConstructorInterface.h"

#include <array>
#include <string_view>

namespace quellar {

namespace {

struct CodePageEntry {
    int32_t codePage;
    // 1 for the Unicode transformation formats whose characters take several bytes.
    int32_t transformation;
    std::u16string_view name;
};

// Lookups by number take the first entry, so each code page's first name is the one written.
constexpr std::array<CodePageEntry, 15> kCodePages = { {
    { 0, 0, u"ansii" },
    { 65000, 1, u"utf-7" },
    { 65001, 1, u"utf-8" },
    { 1200, 0, u"utf-16" },
    { 1201, 0, u"utf-16BE" },
    { 1251, 0, u"windows-1251" },
    { 20866, 0, u"koi-8r" },
    { 1252, 0, u"iso8859-1" },
    { 1252, 0, u"iso_8859-1" },
    { 1252, 0, u"iso_8859-1:1987" },
    { 28592, 0, u"iso8859-2" },
    { 28592, 0, u"iso_8859-2" },
    { 28592, 0, u"iso_8859-2:1987" },
    { 1255, 0, u"iso_8859-8" },
    { 1255, 0, u"iso_8859-8:1988" },
} };

char16_t LowerAscii(char16_t unit)
{
    // Folds A to Z alone; other letters must match exactly.
    return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 32) : unit;
}

bool EqualIgnoringAsciiCase(const char16_t* text, std::u16string_view name)
{
    size_t i = 0;
    for (; i < name.size(); ++i) {
        // The zero test stops at the end of a text shorter than the name, before anything beyond
        // it is read.
        if (text[i] == 0 || LowerAscii(text[i]) != LowerAscii(name[i]))
            return false;
    }
    // The text must end where the name does: "utf-80" agrees with all of "utf-8" and is turned
    // down here.
    return text[i] == 0;
}

const CodePageEntry* EntryOf(int32_t codePage)
{
    for (const CodePageEntry& entry : kCodePages) {
        if (entry.codePage == codePage)
            return &entry;
    }
    return nullptr;
}

} // namespace

QuellarCodePageInfo::QuellarCodePageInfo()
    : CodePageInfoInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* QuellarCodePageInfo::QueryInterface(InterfaceId id)
{
    if (id == CodePageInfoInterface::kId || id == kAnyInterfaceId)
        return static_cast<CodePageInfoInterface*>(this);
    return AnswerClassInfo(id);
}

int32_t QuellarCodePageInfo::CodePageByName(const char16_t* name)
{
    // Failure is -1 because 0 is a listed code page.
    if (!name || name[0] == 0)
        return -1;
    for (const CodePageEntry& entry : kCodePages) {
        if (EqualIgnoringAsciiCase(name, entry.name))
            return entry.codePage;
    }
    return -1;
}

QuellarPtr<QuellarUString>& QuellarCodePageInfo::NameOfCodePage(QuellarPtr<QuellarUString>& out, int32_t codePage)
{
    out = nullptr;
    const CodePageEntry* entry = EntryOf(codePage);
    if (!entry)
        return out;
    // Without a factory, out stays null, just as for an unlisted number.
    if (const auto factory = Create<StringConstructorInterface>())
        factory->FromText16(out, entry->name.data(), static_cast<int32_t>(entry->name.size()));
    return out;
}

int32_t QuellarCodePageInfo::CodePageKind(int32_t codePage)
{
    const CodePageEntry* entry = EntryOf(codePage);
    if (!entry)
        return -1;
    // The result is the reverse of the table's flag: 65001 gives 0, while 1200 and 1252 give 1.
    return entry->transformation ? 0 : 1;
}

} // namespace quellar
