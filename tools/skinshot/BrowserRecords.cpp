/*
 * Loads browser rows from an XML file: ReadBrowserRecords reads the file into a buffer, parses it,
 * checks that the root is "records" and passes each "record" child to ReadRecord, which builds one
 * item from the attributes. Failures travel as a null result with a message in `error`, to which
 * the outer function adds the file's path. One bad record discards the whole result, so a caller
 * gets either a complete array or null.
 */
#include "tools/skinshot/BrowserRecords.h"

#include "kernel/services/Create.h"
#include "kernel/stream/DataBufferInterface.h"
#include "kernel/text/CodePage.h"
#include "kernel/text/StringFunctions.h"
#include "services/xml/XMLInterfaces.h"
#include "tests/support/PngIO.h"
#include "ui/interfaces/BrowserInterfaces.h"

#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>

namespace quellar {

namespace {

// Null gives an empty string, so callers can pass an attribute lookup straight in.
std::string Utf8(const QuellarUString* text)
{
    return text ? EncodeUtf8(std::u16string_view(text->text(), static_cast<size_t>(text->length()))) : std::string();
}

// Compares the whole name, case included; a null name matches nothing.
bool NameIs(const QuellarUString* name, std::u16string_view wanted)
{
    return name && std::u16string_view(name->text(), static_cast<size_t>(name->length())) == wanted;
}

// The attribute as a decimal int32; nullopt when absent, `error` set when malformed.
std::optional<int32_t> Number(XMLTagInterface& record, const char16_t* attribute, std::string& error)
{
    // An attribute that is present but empty counts as absent, without an error.
    const std::string text = Utf8(record.GetAttribute(attribute, -1));
    if (text.empty())
        return std::nullopt;
    int32_t value = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Both checks are needed: "12px" parses as 12 but stops before the end of the text, and
    // 3000000000 is read to its end but does not fit an int32. from_chars also refuses leading
    // spaces and a plus sign.
    if (failure != std::errc() || end != text.data() + text.size()) {
        error = "\"" + EncodeUtf8(attribute) + "\" wants a number: " + text;
        return std::nullopt;
    }
    return value;
}

std::optional<int32_t> KindOf(const QuellarUString* kind)
{
    // A record without a kind is an ordinary item, while an unknown name gives nullopt, which
    // ReadRecord reports.
    if (!kind || NameIs(kind, u"item"))
        return BrowserItemInterface::kItem;
    if (NameIs(kind, u"separator"))
        return BrowserItemInterface::kSeparator;
    if (NameIs(kind, u"group"))
        return BrowserItemInterface::kGroupHeader;
    return std::nullopt;
}

// One row from a "record" element; null with `error` set when a value is wrong.
QuellarPtr<BrowserItemInterface> ReadRecord(XMLTagInterface& record, const std::filesystem::path& folder,
    std::string& error)
{
    const std::optional<int32_t> kind = KindOf(record.GetAttribute(u"kind", -1));
    if (!kind) {
        error = "unknown kind: " + Utf8(record.GetAttribute(u"kind", -1));
        return {};
    }
    auto item = Create<BrowserItemInterface>();
    if (!item) {
        error = "no browser item class";
        return {};
    }
    item->SetKind(*kind);
    if (QuellarUString* text = record.GetAttribute(u"main", -1))
        item->SetMainText(text);
    if (QuellarUString* text = record.GetAttribute(u"text1", -1))
        item->SetText1(text);
    if (QuellarUString* text = record.GetAttribute(u"text2", -1))
        item->SetText2(text);
    // All three are read before the check, so with several malformed numbers the message names the
    // last one.
    const auto flags = Number(record, u"flags", error);
    const auto progress = Number(record, u"progress", error);
    const auto group = Number(record, u"group", error);
    // nullopt alone cannot tell an absent number from a malformed one, so `error` decides. It must
    // therefore be empty on entry: a message left from earlier would reject a good record.
    if (!error.empty())
        return {};
    // Setters are called just for attributes that are there; otherwise the new item keeps the
    // value it was created with.
    if (flags)
        item->SetFlags(*flags);
    if (progress)
        item->SetProgress(&*progress);
    if (group)
        item->SetGroup(*group);
    const std::string thumbnail = Utf8(record.GetAttribute(u"thumbnail", -1));
    if (!thumbnail.empty()) {
        // Only a plain file name: the pictures lie beside the records file.
        const std::filesystem::path name(thumbnail);
        // "logo.png" has no parent path and is looked up in `folder`; "icons/logo.png" has one and
        // ends in the same error as an unreadable picture.
        const auto picture = name.has_parent_path() ? nullptr : testing::ReadPng(folder / name);
        if (!picture) {
            error = "cannot read the thumbnail " + thumbnail;
            return {};
        }
        item->SetThumbnail(picture.get());
    }
    return item;
}

} // namespace

QuellarPtr<QuellarSmartArray> ReadBrowserRecords(const std::filesystem::path& path, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // A file that cannot be opened leaves `in` failed. An empty file fails just `bytes`, so it
    // goes on to the XML reader as an empty document.
    if (!in) {
        error = "cannot read " + path.string();
        return {};
    }
    const std::string document = bytes.str();
    const auto source = Create<DataBufferInterface>();
    const auto root = Create<XMLTagInterface>();
    auto rows = Create<QuellarSmartArray>();
    if (!source || !root || !rows) {
        error = "no XML reader";
        return {};
    }
    source->CopyIn(document.data(), static_cast<int32_t>(document.size()));
    QuellarPtr<QuellarUString> parseError;
    UStringPtr rootName;
    // The order matters: the name is asked for after a successful load, and compared once it has
    // been obtained. A well-formed document with another root fails here too, then without a
    // parser message.
    if (root->Load(source.get(), &parseError) < 0 || !root->GetName(rootName) || !NameIs(rootName.get(), u"records")) {
        error = path.string() + " is no records document" + (parseError ? ": " + Utf8(parseError.get()) : "");
        return {};
    }
    QuellarPtr<BidirectionalEnumeratorInterface> children;
    // A root whose children cannot be enumerated gives an empty array, not null, so callers can
    // tell "no rows" from a failure.
    if (!root->EnumerateChildTags(children))
        return rows;
    while (children->MoveNext() == 1) {
        InterfaceView* stored = nullptr;
        children->Current(stored);
        const auto record = QueryAs<XMLTagInterface>(stored);
        UStringPtr name;
        // Children that are not tags, or have another name, are skipped without an error.
        if (!record || !record->GetName(name) || !NameIs(name.get(), u"record"))
            continue;
        const auto item = ReadRecord(*record, path.parent_path(), error);
        if (!item) {
            // The path goes in front of ReadRecord's message, as in: rows.xml: unknown kind:
            // header.
            error = path.string() + ": " + error;
            return {};
        }
        // Rows are added in the order the enumerator yields them.
        rows->Add(item.get());
    }
    return rows;
}

} // namespace quellar
