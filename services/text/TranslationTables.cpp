/*
 * Reads two translation file formats into parallel lists of 8-bit keys and UTF-16 texts. Both
 * loaders decode the whole file first and then parse it in one pass. TTB entries carry their own
 * keys and go straight into EntryLists. STB lines carry only base text and translation, so they
 * first fill a bank keyed by base text, which Load then joins with the base table to find the real
 * keys. One malformed entry rejects the whole file, and the caller then gets null for both lists.
 */
#include "services/text/TranslationTables.h"

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "kernel/text/TextReplace.h"
#include "services/text/TextStreamInterfaces.h"
#include "services/url/UrlText.h"

#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quellar {

namespace {

constexpr char16_t kQuote = u'"';
constexpr char16_t kBar = u'|';

// Covers line ends, tabs and every other control unit below the space, so skipping blanks also
// moves on to later lines.
bool IsBlank(char16_t unit)
{
    return unit <= 0x20;
}

bool IsLineEnd(char16_t unit)
{
    return unit == u'\r' || unit == u'\n';
}

// The whole file as text: code page 0 unless a byte-order mark names another. Nothing for an
// empty file.
std::optional<std::u16string> DecodeFile(DataBufferInterface* data)
{
    const auto reader = Create<StreamToStringInterface>();
    const auto source = QueryAs<StreamSourceInterface>(reader);
    if (!data || !source || source->SetSource(data) < 0)
        return std::nullopt;
    // Only a fallback: a code page the reader already has is kept, which is why the result is
    // ignored.
    reader->SetCodePage(0);
    UStringPtr text;
    reader->ReadText(text, -1, -1);
    if (!text || text->length() == 0)
        return std::nullopt;
    // Copied, because the string read from the stream is released on return while the parsers work
    // on views into the result.
    return std::u16string(TextOf(text.get()));
}

// Turns the two units of a written \n, \r or \t into the one control character. No replacement
// puts in a backslash, so no pass creates an escape for a later one. A doubled backslash has no
// meaning of its own: the last two units of \\n are still replaced.
std::u16string WithEscapes(std::u16string_view raw, bool quoteEscape)
{
    std::u16string text = ReplaceAll(std::u16string(raw), u"\\n", u"\n");
    text = ReplaceAll(std::move(text), u"\\r", u"\r");
    text = ReplaceAll(std::move(text), u"\\t", u"\t");
    if (quoteEscape)
        text = ReplaceAll(std::move(text), u"\\\"", u"\"");
    return text;
}

// Makes the 8-bit form used for keys. In the STB format both the file's source text and the base
// table's text pass through here, so that equal texts meet as equal keys. The size is passed along
// because a view need not end in 0.
StringPtr KeyOf(std::u16string_view text)
{
    StringPtr key;
    UString::ToMultiByte(key, text.data(), 0, static_cast<int32_t>(text.size()));
    return key;
}

std::u16string_view TrimRight(std::u16string_view text)
{
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The two parallel lists a loader hands back.
class EntryLists {
public:
    EntryLists()
        : keys_(Create<QuellarSmartArray>())
        , values_(Create<QuellarSmartArray>())
    {
    }

    // Key and text are added in one call to keep both lists in step. A failure can come after the
    // key was stored but before its text, so the callers give up the whole load on false.
    bool Add(const StringPtr& key, std::u16string_view text)
    {
        const UStringPtr value = MakeUString(text);
        return keys_ && values_ && key && value && keys_->Add(key.get()) >= 0 && values_->Add(value.get()) >= 0;
    }

    // Hands out both enumerators or neither. Arrays that could not be created in the constructor
    // are reported here at the latest.
    ResultCode Finish(QuellarPtr<EnumeratorInterface>& keys, QuellarPtr<EnumeratorInterface>& values)
    {
        if (!keys_ || !values_)
            return Result::Failed;
        keys_->GetEnumerator(keys, 0);
        values_->GetEnumerator(values, 0);
        if (!keys || !values) {
            keys = nullptr;
            values = nullptr;
            return Result::Failed;
        }
        return Result::Ok;
    }

private:
    const QuellarPtr<QuellarSmartArray> keys_;
    const QuellarPtr<QuellarSmartArray> values_;
};

// TTB: false when the file is rejected.
bool ParseTTB(std::u16string_view text, EntryLists& entries)
{
    size_t position = 0;
    const size_t length = text.size();
    const auto skipBlanks = [&] {
        while (position < length && IsBlank(text[position]))
            ++position;
    };
    for (;;) {
        skipBlanks();
        const size_t keyStart = position;
        while (position < length && !IsBlank(text[position]))
            ++position;
        const std::u16string_view key = text.substr(keyStart, position - keyStart);
        // A line end directly after the key rejects the file; this has to be tested before
        // skipBlanks moves past it.
        if (!key.empty() && position < length && IsLineEnd(text[position]))
            return false;
        skipBlanks();
        bool hasText = false;
        std::u16string_view quoted;
        if (position < length && text[position] == kQuote) {
            ++position;
            hasText = true;
            // A quote as the very last unit counts as an empty text, while an opened text without
            // a closing quote rejects the file.
            if (position < length) {
                const size_t close = text.find(kQuote, position);
                if (close == std::u16string_view::npos)
                    return false;
                quoted = text.substr(position, close - position);
                position = close + 1;
            }
        }
        // With blanks skipped, the key can only be empty at the end of the text, so this is the
        // normal way out.
        if (key.empty() && !hasText)
            return true;
        if (key.empty() || !hasText)
            return false;
        // The quote escape is off because the first quote ends the text, even after a backslash.
        if (!entries.Add(KeyOf(WithEscapes(key, false)), WithEscapes(quoted, false)))
            return false;
    }
}

// STB: the pairs of base text (as a key) and translation into `pairs`; false when rejected.
bool ParseSTB(std::u16string_view text, BankInterface& pairs)
{
    size_t position = 0;
    const size_t length = text.size();
    for (;;) {
        while (position < length && IsBlank(text[position]))
            ++position;
        const size_t sourceStart = position;
        while (position < length && text[position] != kBar) {
            if (IsLineEnd(text[position]))
                return false;
            ++position;
        }
        const std::u16string_view source = TrimRight(text.substr(sourceStart, position - sourceStart));
        bool hasTranslation = false;
        std::u16string_view translation;
        if (position < length && text[position] == kBar) {
            hasTranslation = true;
            const size_t start = ++position;
            while (position < length && !IsLineEnd(text[position]))
                ++position;
            translation = TrimRight(text.substr(start, position - start));
            // Steps over one line-end unit; the second one of a CR LF pair is skipped as a blank
            // in the next round.
            if (position < length)
                ++position;
        }
        if (source.empty() && !hasTranslation)
            return true;
        if (source.empty() || !hasTranslation)
            return false;
        // An empty translation keeps the base text, so it makes no pair.
        if (translation.empty())
            continue;
        // Escapes are replaced only after splitting and trimming, so a written \n neither ends the
        // line nor gets trimmed off the end of a text.
        const StringPtr key = KeyOf(WithEscapes(source, true));
        const UStringPtr value = MakeUString(WithEscapes(translation, true));
        if (!key || !value || pairs.Set(key.get(), value.get()) < 0)
            return false;
    }
}

} // namespace

// An object that is not an 8-bit string also compares equal to everything, so a bank using this
// comparator should hold only QuellarString keys.
int32_t TranslationKeyComparator::Compare(InterfaceView* a, InterfaceView* b)
{
    const auto* first = a ? static_cast<QuellarString*>(a->QueryInterface(QuellarString::kId)) : nullptr;
    const auto* second = b ? static_cast<QuellarString*>(b->QueryInterface(QuellarString::kId)) : nullptr;
    if (!first || !second)
        return 0;
    return CString::CompareText(first->text(), first->length(), second->text(), second->length());
}

QuellarPtr<BankInterface> MakeTranslationBank()
{
    auto bank = Create<BankInterface>();
    const QuellarPtr<ComparatorInterface> comparator(new (std::nothrow) TranslationKeyComparator);
    // Without the comparator no bank is returned, so a caller never gets one that orders its keys
    // differently.
    if (!bank || !comparator || bank->SetKeyComparator(comparator.get()) < 0)
        return {};
    return bank;
}

TTBInternationalizationTableLoader::TTBInternationalizationTableLoader()
    : TranslationTableLoaderInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* TTBInternationalizationTableLoader::QueryInterface(InterfaceId id)
{
    if (id == TranslationTableLoaderInterface::kId || id == kAnyInterfaceId)
        return static_cast<TranslationTableLoaderInterface*>(this);
    return AnswerClassInfo(id);
}

ResultCode TTBInternationalizationTableLoader::Load(DataBufferInterface* data, BankInterface*,
    QuellarPtr<EnumeratorInterface>& keys, QuellarPtr<EnumeratorInterface>& values)
{
    // Cleared before any work, so every failing path below leaves both null.
    keys = nullptr;
    values = nullptr;
    const std::optional<std::u16string> text = DecodeFile(data);
    EntryLists entries;
    // Entries parsed before a malformed one are dropped together with the local lists.
    if (!text || !ParseTTB(*text, entries))
        return Result::Failed;
    return entries.Finish(keys, values);
}

STBInternationalizationTableLoader::STBInternationalizationTableLoader()
    : TranslationTableLoaderInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* STBInternationalizationTableLoader::QueryInterface(InterfaceId id)
{
    if (id == TranslationTableLoaderInterface::kId || id == kAnyInterfaceId)
        return static_cast<TranslationTableLoaderInterface*>(this);
    return AnswerClassInfo(id);
}

// Joins the file with the base table: if the base maps GREET to Hello and the file has
// Hello|Hallo, the result holds GREET with Hallo. Base keys that share a text all receive the same
// translation.
ResultCode STBInternationalizationTableLoader::Load(DataBufferInterface* data, BankInterface* base,
    QuellarPtr<EnumeratorInterface>& keys, QuellarPtr<EnumeratorInterface>& values)
{
    keys = nullptr;
    values = nullptr;
    if (!base)
        return Result::Failed;
    const std::optional<std::u16string> text = DecodeFile(data);
    const QuellarPtr<BankInterface> pairs = MakeTranslationBank();
    if (!text || !pairs || !ParseSTB(*text, *pairs))
        return Result::Failed;
    EntryLists entries;
    QuellarPtr<EnumeratorInterface> baseKeys;
    base->EnumerateKeys(baseKeys, 1);
    while (baseKeys && baseKeys->MoveNext()) {
        InterfaceView* key = nullptr;
        baseKeys->Current(key);
        QuellarPtr<> baseText;
        base->Get(baseText, key);
        const auto* baseString
            = baseText ? static_cast<QuellarUString*>(baseText->QueryInterface(QuellarUString::kId)) : nullptr;
        // Base entries that are not UTF-16 strings cannot be matched by text and are passed over.
        if (!baseString)
            continue;
        QuellarPtr<> translated;
        // The base text is looked up as it stands, because ParseSTB has already turned the file's
        // escapes into real characters.
        pairs->Get(translated, KeyOf(TextOf(baseString)).get());
        const auto* translation
            = translated ? static_cast<QuellarUString*>(translated->QueryInterface(QuellarUString::kId)) : nullptr;
        const auto* key8 = key ? static_cast<QuellarString*>(key->QueryInterface(QuellarString::kId)) : nullptr;
        // A base text without a translation is simply left out; only a failing Add ends the load.
        if (translation && key8 && !entries.Add(StringPtr(const_cast<QuellarString*>(key8)), TextOf(translation)))
            return Result::Failed;
    }
    return entries.Finish(keys, values);
}

} // namespace quellar
