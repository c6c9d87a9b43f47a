/*
 * Answers whether a list of media types holds a known subtype, collects unknown ones, and keeps a
 * result that is delivered from outside. Resolve compares against known_; once the resolved flag
 * is set, by Resolve or by SetResult, it stops comparing until Reset clears the flag. Separately,
 * the codec list stored by LoadCodecList serves GetCodecEntry and DescribeCodec and outlives a
 * Reset. The object's lock covers the exchange of these fields, while parsing and searching the
 * codec list run outside it.
 */
#include "mediaproc/output/QuellarRenderingResolver.h"

#include "kernel/container/Comparators.h"
#include "kernel/fs/FileSystemInterface.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringBuilder.h"
#include "services/xml/XMLInterfaces.h"

namespace quellar {

namespace {

constexpr int32_t kOpenForReading = 0;

int32_t CountOf(QuellarSmartArray* array)
{
    return array ? static_cast<SmartCountInterface*>(array)->Count() : 0;
}

} // namespace

QuellarRenderingResolver::QuellarRenderingResolver()
    : RenderingResolverInterface(ownRefBlock())
    , ResolverResultInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , known_(Create<QuellarSmartArray>())
    , ops_(Create<MediaOpsInterface>())
    , comparator_(Create<ComparatorInterface>(QuellarGUIDComparator::kPrimaryId))
{
}

InterfaceView* QuellarRenderingResolver::QueryInterface(InterfaceId id)
{
    switch (id) {
    case kAnyInterfaceId:
    case 593:
    case RenderingResolverInterface::kId:
        return static_cast<RenderingResolverInterface*>(this);
    case ResolverResultInterface::kId:
        return static_cast<ResolverResultInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

int32_t QuellarRenderingResolver::Resolve(QuellarSmartArray* types)
{
    ObjectLock guard(lock());
    // With no array of known subtypes the answer is kKnown, whatever the types are; an empty array
    // instead makes every subtype unknown.
    if (!known_)
        return kKnown;
    if (resolved_ || !types)
        return kNotKnown;
    const int32_t count = CountOf(types);
    for (int32_t i = 0; i < count; ++i) {
        QuellarPtr<> element;
        types->GetAt(element, i);
        QuellarPtr<QuellarGUID> subtype;
        ops_->GetSubtypeObject(subtype, QueryAs<MediaFormatInterface>(element).get());
        if (!subtype)
            continue;
        // The first match ends the search. Subtypes passed before it are already in unknown_, so
        // an unknown subtype followed by a known one gives kKnown and still leaves an entry there.
        if (known_->IndexOf(subtype.get(), comparator_.get()) >= 0)
            return kKnown;
        if (!unknown_)
            unknown_ = Create<QuellarSmartArray>();
        if (unknown_)
            unknown_->Add(subtype.get());
        resolved_ = true;
    }
    return kNotKnown;
}

ResultCode QuellarRenderingResolver::Reset()
{
    // The new array is made before the lock is taken, and the locals that receive the old objects
    // are declared before the guard, so those are let go after unlocking. If creation fails,
    // known_ becomes null and Resolve answers kKnown.
    QuellarPtr<QuellarSmartArray> fresh = Create<QuellarSmartArray>();
    QuellarPtr<QuellarSmartArray> unknown, known;
    QuellarPtr<> result;
    ObjectLock guard(lock());
    unknown = std::move(unknown_);
    known = std::exchange(known_, std::move(fresh));
    result = std::move(result_);
    resolved_ = false;
    return Result::Ok;
}

ResultCode QuellarRenderingResolver::SetKnownSubtypes(QuellarSmartArray* subtypes)
{
    QuellarPtr<QuellarSmartArray> previous;
    ObjectLock guard(lock());
    // Holds the caller's array itself, not a copy of its elements; null makes Resolve answer
    // kKnown.
    previous = std::exchange(known_, QuellarPtr<QuellarSmartArray>(subtypes));
    return Result::Ok;
}

int32_t QuellarRenderingResolver::GetResult(QuellarPtr<>* out)
{
    ObjectLock guard(lock());
    if (out)
        *out = result_;
    return resolved_ ? 1 : 0;
}

QuellarPtr<QuellarSmartArray>& QuellarRenderingResolver::GetUnknownSubtypes(QuellarPtr<QuellarSmartArray>& out)
{
    ObjectLock guard(lock());
    out = unknown_;
    return out;
}

QuellarPtr<CodecListEntryInterface>& QuellarRenderingResolver::GetCodecEntry(QuellarPtr<CodecListEntryInterface>& out,
    const Guid* subtype)
{
    out = nullptr;
    QuellarPtr<CodecListInterface> list;
    {
        ObjectLock guard(lock());
        // A separate reference keeps the list alive through the search even if LoadCodecList
        // replaces it meanwhile.
        list = codecList_;
    }
    const auto key = Create<QuellarGUID>();
    if (!list || !key || !subtype)
        return out;
    key->Set(subtype->bytes);
    return list->Find(out, key.get());
}

QuellarPtr<QuellarUString>& QuellarRenderingResolver::DescribeCodec(QuellarPtr<QuellarUString>& out, const Guid* subtype)
{
    out = nullptr;
    QuellarPtr<CodecListEntryInterface> entry;
    if (!GetCodecEntry(entry, subtype))
        return out;
    QuellarUStringBuilder text;
    text.Init();
    const uint32_t fourcc = entry->GetFourCC();
    if (fourcc != 0) {
        text.AppendChar(u'<');
        // Values below 0x10000 print in hexadecimal, so 0x55 shows as 0x55; larger ones print as
        // four characters, lowest byte first, so 0x31637661 shows as avc1.
        if (fourcc < 0x10000) {
            text.AppendFormat(u"0x");
            text.AppendUInt(fourcc, 16);
        } else {
            for (int32_t i = 0; i < 4; ++i)
                text.AppendChar(static_cast<char16_t>((fourcc >> (8 * i)) & 0xFF));
        }
        text.AppendFormat(u"> ");
    }
    QuellarPtr<QuellarUString> name;
    entry->GetName(name);
    if (name)
        text.AppendUString(name.get());
    return text.ToUString(out);
}

ResultCode QuellarRenderingResolver::LoadCodecList(const QuellarUString* url)
{
    if (!url)
        return Result::Failed;
    QuellarPtr<ReadStreamInterface> stream;
    if (const auto files = Create<FileSystemInterface>())
        files->Open(stream, url, kOpenForReading);
    if (!stream)
        return Result::Failed;
    const auto root = Create<XMLTagInterface>();
    const auto list = Create<CodecListInterface>(516);
    if (!root || !list)
        return Result::Failed;
    // Nothing is stored until the document has loaded and parsed, so on failure the list in use
    // stays.
    ResultCode result = root->Load(stream.get(), nullptr);
    if (result < 0)
        return result;
    result = list->Parse(root.get());
    if (result < 0)
        return result;
    QuellarPtr<CodecListInterface> previous;
    ObjectLock guard(lock());
    previous = std::exchange(codecList_, list);
    return result;
}

int32_t QuellarRenderingResolver::SetResult(int32_t, InterfaceView* object)
{
    QuellarPtr<> previous;
    ObjectLock guard(lock());
    // The flag is set even without an object; a result already held then stays in place.
    resolved_ = true;
    if (object)
        previous = std::exchange(result_, QuellarPtr<>(object));
    return kNotKnown;
}

} // namespace quellar
