/*
 * Builds a table of codec descriptions from an XML document and answers lookups by media subtype.
 * Parse installs a fresh bank and fills it through AddEntry, one entry for each video or audio
 * filter tag, keyed by a GUID object. Find reduces its key to a GUID, normalises four-character
 * codes to upper case and asks the bank, making a substitute entry when nothing matches. Both work
 * under the object's lock, and references they displace are kept in locals declared before the
 * guard so that they are released after it. Parse must have run before Find can give an entry.
 */
#include "media/codeclist/QuellarMediaCodecListXML.h"

#include "kernel/container/Comparators.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "kernel/text/StringNumberInterface.h"
#include "media/types/MediaTypeInterfaces.h"
#include "services/xml/XMLInterfaces.h"

#include <cstring>
#include <new>
#include <utility>

namespace quellar {

namespace {

// Smaller codes fit in 16 bits and are treated as format tags, which have no letters to convert to
// upper case.
constexpr uint32_t kFirstRealFourCC = 65'536;

// Compares the whole text and minds case. The final length check rejects longer texts:
// "VIDEOFILTERS" matches all 11 characters of "VIDEOFILTER" but has 12. A null text equals
// nothing.
bool Equals(const QuellarUString* text, const char16_t* literal)
{
    if (!text)
        return false;
    int32_t i = 0;
    for (; literal[i] != 0; ++i) {
        if (i >= text->length() || text->text()[i] != literal[i])
            return false;
    }
    return i == text->length();
}

// "fourccid": the low byte of each of the first four characters, the first lowest.
uint32_t CodeFromCharacters(const QuellarUString& text)
{
    uint32_t code = 0;
    // "XVID" gives 0x44495658, with X (0x58) in the lowest byte. A shorter text leaves the upper
    // bytes zero.
    for (int32_t i = 0; i < 4 && i < text.length(); ++i)
        code |= static_cast<uint32_t>(static_cast<uint8_t>(text.text()[i])) << (8 * i);
    return code;
}

// "fourccint": "0x" and hexadecimal digits, the last lowest; digits past 32 bits shift out. A
// character that is no lower-case digit counts as its code minus 55, so "A" to "F" are 10 to 15.
uint32_t CodeFromHexText(const QuellarUString& text)
{
    // The prefix must be a lower-case "0x". Anything else gives 0, which AddEntry takes as no
    // code.
    if (text.length() < 2 || text.text()[0] != u'0' || text.text()[1] != u'x')
        return 0;
    uint32_t code = 0;
    for (int32_t i = 2; i < text.length(); ++i) {
        const char16_t unit = text.text()[i];
        uint32_t digit = 0;
        if (unit >= u'0' && unit <= u'9')
            digit = unit - u'0';
        else if (unit >= u'a' && unit <= u'f')
            digit = unit - u'a' + 10;
        else
            digit = static_cast<uint32_t>(unit) - 55;
        // "0x1F" gives 1, then 1 * 16 + 15 = 31, with F counted as 70 - 55 = 15.
        code = code * 16 + digit;
    }
    return code;
}

} // namespace

CodecListEntry::CodecListEntry(Fields fields)
    : CodecListEntryInterface(ownRefBlock())
    , fields_(std::move(fields))
{
}

CodecListEntry* CodecListEntry::Make(Fields fields)
{
    // Gives null instead of throwing when memory runs out, so callers have to test the result.
    return new (std::nothrow) CodecListEntry(std::move(fields));
}

InterfaceView* CodecListEntry::QueryInterface(InterfaceId id)
{
    if (id == CodecListEntryInterface::kId || id == kAnyInterfaceId)
        return static_cast<CodecListEntryInterface*>(this);
    return nullptr;
}

uint8_t* CodecListEntry::GetGuid(uint8_t* out)
{
    std::memcpy(out, fields_.guid.bytes, sizeof fields_.guid.bytes);
    return out;
}

QuellarPtr<QuellarUString>& CodecListEntry::GetName(QuellarPtr<QuellarUString>& out)
{
    // The getters take no lock, because the fields are set at construction and only read here.
    out = fields_.name;
    return out;
}

QuellarPtr<QuellarUString>& CodecListEntry::GetFilterLink(QuellarPtr<QuellarUString>& out)
{
    out = fields_.filterLink;
    return out;
}

QuellarPtr<QuellarUString>& CodecListEntry::GetSiteLink(QuellarPtr<QuellarUString>& out)
{
    out = fields_.siteLink;
    return out;
}

QuellarMediaCodecListXML::QuellarMediaCodecListXML()
    : CodecListInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* QuellarMediaCodecListXML::QueryInterface(InterfaceId id)
{
    if (id == kPrimaryId || id == CodecListInterface::kId || id == kAnyInterfaceId)
        return static_cast<CodecListInterface*>(this);
    return AnswerClassInfo(id);
}

// Wraps the bytes in an object, since the bank takes objects as keys. Null when the object cannot
// be created.
QuellarPtr<QuellarGUID> QuellarMediaCodecListXML::GuidObject(const Guid& guid)
{
    auto object = Create<QuellarGUID>();
    if (object)
        object->Set(guid.bytes);
    return object;
}

QuellarPtr<CodecListEntryInterface>& QuellarMediaCodecListXML::Find(QuellarPtr<CodecListEntryInterface>& out,
    InterfaceView* key)
{
    out = nullptr;
    // The GUID is read through the key's own interface, and the bank is asked with a GUID object
    // holding it: the bank's comparator reads its operands as GUID objects.
    Guid guid {};
    // A key with neither interface, or a null subtype, leaves the GUID zero; the lookup still goes
    // ahead.
    if (auto type = QueryAs<MediaTypeInterface>(key))
        type->GetSubType(&guid);
    else if (auto object = QueryAs<QuellarGUID>(key))
        object->Get(guid.bytes);

    // Declared before the guard, so both references are released after unlocking.
    QuellarPtr<QuellarGUID> lookup;
    QuellarPtr<> found;
    ObjectLock guard(lock());
    // Both are set by Parse, so out stays null until a document has been accepted.
    if (!entries_ || !mediaOps_)
        return out;
    const uint32_t code = mediaOps_->GuidToFourCC(guid);
    // A real four-character code is looked up upper-cased; a format tag by the GUID as it is.
    const Guid wanted = code >= kFirstRealFourCC ? FourCCGuid(mediaOps_->UpperFourCC(code)) : guid;
    lookup = GuidObject(wanted);
    if (lookup)
        entries_->Get(found, lookup.get());
    out = QueryAs<CodecListEntryInterface>(found);
    if (!out) {
        // The substitute carries the GUID and code as asked for, not in upper case. It is not
        // added to the table, so another failed lookup makes another one.
        CodecListEntry::Fields unknown;
        UString::FromLiteral(unknown.name, u"Unknown Decoder");
        unknown.fourcc = code;
        unknown.guid = guid;
        out.Assign(CodecListEntry::Make(std::move(unknown)));
    }
    return out;
}

ResultCode QuellarMediaCodecListXML::Parse(XMLTagInterface* root)
{
    // Made before the lock, and what the new document replaces released after it.
    auto entries = Create<BankInterface>();
    const auto order = Create<ComparatorInterface>(QuellarGUIDComparator::kPrimaryId);
    const auto numbers = Create<StringNumberInterface>();
    const auto parser = Create<QuellarGUID>();
    QuellarPtr<BidirectionalEnumeratorInterface> children;
    QuellarPtr<BankInterface> previous;
    QuellarPtr<QuellarUString> previousName;
    std::vector<QuellarPtr<>> displaced;
    ObjectLock guard(lock());
    CreateIfEmpty(mediaOps_);
    // Checked before anything is replaced, so a null root leaves the previous table in force.
    // numbers is left out because entries can do without a version.
    if (!root || !mediaOps_ || !entries || !order || !parser)
        return Result::Failed;
    entries->SetKeyComparator(order.get());

    previousName = std::exchange(listName_, QuellarPtr<QuellarUString>(root->GetAttribute(u"name", -1)));
    // entries_ and the local entries now refer to the same bank, so the loop below fills the
    // installed table. This is why entries added before a failure remain.
    previous = std::exchange(entries_, entries);
    ResultCode result = Result::Ok;
    root->EnumerateChildTags(children);
    // The first entry that fails ends the loop. Children that are not tags, and tags with other
    // names, are passed over.
    while (children && result >= 0 && children->MoveNext()) {
        InterfaceView* child = nullptr;
        children->Current(child);
        auto element = QueryAs<XMLTagInterface>(child);
        if (!element)
            continue;
        QuellarPtr<QuellarUString> name;
        element->GetName(name);
        if (Equals(name.get(), u"VIDEOFILTER") || Equals(name.get(), u"AUDIOFILTER"))
            result = AddEntry(*element, *entries, numbers.get(), *parser, displaced);
    }
    return result;
}

ResultCode QuellarMediaCodecListXML::AddEntry(XMLTagInterface& element, BankInterface& entries,
    StringNumberInterface* numbers, QuellarGUID& parser, std::vector<QuellarPtr<>>& displaced)
{
    CodecListEntry::Fields fields;
    fields.name.Assign(element.GetAttribute(u"name", -1));
    fields.filterLink.Assign(element.GetAttribute(u"filterlink", -1));
    fields.siteLink.Assign(element.GetAttribute(u"sitelink", -1));
    // When both attributes are present, fourccid wins and fourccint is not read.
    if (const QuellarUString* characters = element.GetAttribute(u"fourccid", -1))
        fields.fourcc = CodeFromCharacters(*characters);
    else if (const QuellarUString* number = element.GetAttribute(u"fourccint", -1))
        fields.fourcc = CodeFromHexText(*number);

    // An explicit GUID takes precedence over one made from the code, though the code is still
    // stored in the entry. With neither, the entry fails and Parse stops.
    if (const QuellarUString* text = element.GetAttribute(u"guid", -1)) {
        // A text that does not parse leaves the GUID zero, and the entry is dropped.
        const Guid zero {};
        parser.Set(zero.bytes);
        if (parser.Parse(text->text()) >= 0)
            parser.Get(fields.guid.bytes);
    } else if (fields.fourcc != 0) {
        mediaOps_->FourCCToGuid(&fields.guid, fields.fourcc);
    } else {
        return Result::Failed;
    }

    const QuellarUString* version = element.GetAttribute(u"version", -1);
    // A missing or empty version, or a missing number service, leaves the field at its default.
    if (version && version->length() > 0 && numbers) {
        int32_t error = 0;
        fields.version = numbers->ParseInt(version, &error);
    }
    // Reported as Ok so that one unusable GUID does not stop the entries after it.
    if (fields.guid == Guid {})
        return Result::Ok;

    // The key has to be made first, because the next line moves fields away.
    QuellarPtr<> key(GuidObject(fields.guid));
    QuellarPtr<> entry(CodecListEntry::Make(std::move(fields)));
    if (!key || !entry) {
        displaced.push_back(std::move(key));
        displaced.push_back(std::move(entry));
        return Result::Failed;
    }
    // Holds the entry already stored under this GUID, so that Set does not drop its last reference
    // under the lock. When a document repeats a GUID, the later entry wins.
    QuellarPtr<> earlier;
    entries.Get(earlier, key.get());
    entries.Set(key.get(), entry.get());
    // Released after the lock: a replaced entry, and this call's own references.
    displaced.push_back(std::move(earlier));
    displaced.push_back(std::move(key));
    displaced.push_back(std::move(entry));
    return Result::Ok;
}

} // namespace quellar
