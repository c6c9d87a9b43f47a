#include "services/xml/QuellarXMLTag.h"

#include "kernel/container/Comparators.h"
#include "kernel/container/SmartArrayObject.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "services/xml/QuellarXMLText.h"
#include "services/xml/XMLReader.h"
#include "services/xml/XMLWriter.h"

#include <new>

namespace quellar {

namespace {

// An element's parts are built in place: a document makes several per element, and the module
// chain's look-up would cost more than the parts themselves.
QuellarPtr<QuellarSmartArray> MakeArray()
{
    auto* array = new (std::nothrow) QuellarSmartArrayObject;
    if (array && !array->IsComplete()) {
        array->Destroy();
        return nullptr;
    }
    return QuellarPtr<QuellarSmartArray>(array);
}

QuellarPtr<QuellarSmartArray> MakeArrayIn(XMLArena& arena)
{
    const QuellarPtr<ArrayStorage> storage(arena.Make<ArrayStorage>());
    if (!storage || !storage->exists())
        return nullptr;
    return QuellarPtr<QuellarSmartArray>(arena.Make<QuellarSmartArrayObject>(storage));
}

QuellarPtr<ComparatorInterface> MakeComparator()
{
    auto* comparator = new (std::nothrow) QuellarUStringComparator;
    return QuellarPtr<ComparatorInterface>(comparator);
}

} // namespace

QuellarNode::QuellarNode()
    : QuellarNode(MakeArray())
{
}

QuellarNode::QuellarNode(QuellarPtr<QuellarSmartArray> children)
    : XMLNodeInterface(ownRefBlock())
    , children_(std::move(children))
{
}

QuellarPtr<>& QuellarNode::Clone(QuellarPtr<>& out, int32_t deep)
{
    return children_->Clone(out, deep);
}

int32_t QuellarNode::Count()
{
    return children_->Count();
}

QuellarPtr<EnumeratorInterface>& QuellarNode::GetEnumerator(QuellarPtr<EnumeratorInterface>& out, int32_t snapshot)
{
    return children_->GetEnumerator(out, snapshot);
}

ResultCode QuellarNode::Add(InterfaceView* object)
{
    return children_->Add(object);
}

ResultCode QuellarNode::AddAll(EnumeratorInterface* enumerator)
{
    return children_->AddAll(enumerator);
}

ResultCode QuellarNode::RemoveAll(InterfaceView* object, ComparatorInterface* comparator)
{
    return children_->RemoveAll(object, comparator);
}

ResultCode QuellarNode::Clear()
{
    return children_->Clear();
}

ResultCode QuellarNode::InsertAfterObject(InterfaceView* object, InterfaceView* existing)
{
    return children_->InsertAfterObject(object, existing);
}

QuellarPtr<>& QuellarNode::GetFirst(QuellarPtr<>& out)
{
    return children_->GetFirst(out);
}

QuellarPtr<>& QuellarNode::PopFirst(QuellarPtr<>& out)
{
    return children_->PopFirst(out);
}

QuellarPtr<>& QuellarNode::GetLast(QuellarPtr<>& out)
{
    return children_->GetLast(out);
}

QuellarPtr<>& QuellarNode::PopLast(QuellarPtr<>& out)
{
    return children_->PopLast(out);
}

QuellarXMLTag::QuellarXMLTag()
    : ClassInfoView(ownRefBlock())
    , XMLTagInterface(ownRefBlock())
    , comparator_(MakeComparator())
    , names_(MakeArray())
    , values_(MakeArray())
{
}

QuellarXMLTag::QuellarXMLTag(XMLArena& arena)
    : QuellarNode(MakeArrayIn(arena))
    , ClassInfoView(ownRefBlock())
    , XMLTagInterface(ownRefBlock())
    , comparator_(QuellarPtr<ComparatorInterface>(arena.comparator()))
    , names_(MakeArrayIn(arena))
    , values_(MakeArrayIn(arena))
{
}

QuellarXMLTag::QuellarXMLTag(CloneOf)
    : ClassInfoView(ownRefBlock())
    , XMLTagInterface(ownRefBlock())
{
}

InterfaceView* QuellarXMLTag::QueryInterface(InterfaceId id)
{
    switch (id) {
    case XMLTagInterface::kId:
        return static_cast<XMLTagInterface*>(this);
    case XMLNodeInterface::kId:
    case QuellarSmartList::kId:
    case CloneableInterface::kId:
    case kAnyInterfaceId:
        return static_cast<XMLNodeInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

QuellarPtr<>& QuellarXMLTag::Clone(QuellarPtr<>& out, int32_t deep)
{
    out = nullptr;
    auto* copy = new (std::nothrow) QuellarXMLTag(CloneOf {});
    if (!copy)
        return out;
    QuellarPtr<XMLTagInterface> held(copy->tagView());
    if (!copy->QuellarNode::IsComplete())
        return out;
    QuellarPtr<> names;
    QuellarPtr<> values;
    copy->names_ = QueryAs<QuellarSmartArray>(names_->Clone(names, deep));
    copy->values_ = QueryAs<QuellarSmartArray>(values_->Clone(values, deep));
    copy->name_ = name_;
    copy->comparator_ = comparator_;
    copy->ignoreCase_ = ignoreCase_;
    if (!copy->names_ || !copy->values_)
        return out;

    QuellarPtr<EnumeratorInterface> children;
    if (!GetEnumerator(children, 0))
        return out;
    while (children->MoveNext()) {
        InterfaceView* child = nullptr;
        children->Current(child);
        QuellarPtr<> made;
        if (const auto cloneable = QueryAs<CloneableInterface>(child)) {
            cloneable->Clone(made, deep);
        } else if (const auto text = QueryAs<XMLTextInterface>(child)) {
            // Texts answer no clone of their own; their strings are immutable, so a copy shares them.
            auto copied = Create<XMLTextInterface>();
            QuellarPtr<QuellarUString> string;
            if (copied)
                copied->SetText(text->GetText(string).get());
            made = copied;
        } else {
            continue;
        }
        if (!made || copy->children()->Add(made.get()) < 0)
            return out;
    }
    out = held;
    return out;
}

ResultCode QuellarXMLTag::SetName(QuellarUString* name)
{
    name_.Assign(name);
    return Result::Ok;
}

XMLTextInterface* QuellarXMLTag::FirstTextChild()
{
    const int32_t count = children()->Count();
    for (int32_t i = 0; i < count; ++i) {
        QuellarPtr<> child;
        children()->GetAt(child, i);
        if (child) {
            if (auto* text = static_cast<XMLTextInterface*>(child->QueryInterface(XMLTextInterface::kId)))
                return text;
        }
    }
    return nullptr;
}

ResultCode QuellarXMLTag::SetText(QuellarUString* text)
{
    XMLTextInterface* first = FirstTextChild();
    if (!text) {
        if (!first)
            return Result::Ok;
        // Held across the removal: the array lets go of its reference inside.
        const QuellarPtr<XMLTextInterface> removed(first);
        return children()->RemoveAll(removed.get(), nullptr);
    }
    if (first)
        return first->SetText(text);
    const auto made = Create<XMLTextInterface>();
    if (!made || made->SetText(text) < 0)
        return Result::Failed;
    const ResultCode added = children()->Add(made.get());
    return added < 0 ? Result::Failed : added;
}

QuellarPtr<QuellarUString>& QuellarXMLTag::GetText(QuellarPtr<QuellarUString>& out)
{
    out = nullptr;
    if (XMLTextInterface* first = FirstTextChild())
        first->GetText(out);
    return out;
}

int32_t QuellarXMLTag::IndexOfName(QuellarUString* name)
{
    return index_.IndexOf(*names_, *comparator_, name);
}

QuellarUString* QuellarXMLTag::ValueAt(int32_t index)
{
    if (index < 0 || index >= values_->Count())
        return nullptr;
    return static_cast<QuellarUString*>(values_->GetBuffer()[index]);
}

ResultCode QuellarXMLTag::SetAttribute(const char16_t* name, QuellarUString* value)
{
    UStringPtr string;
    if (!UString::FromLiteral(string, name))
        return Result::Failed;
    return SetAttribute(string.get(), value);
}

ResultCode QuellarXMLTag::SetAttribute(QuellarUString* name, QuellarUString* value)
{
    if (!name || !value)
        return Result::InvalidArgument;
    const int32_t index = IndexOfName(name);
    if (index >= 0) {
        const ResultCode result = values_->SetAt(index, value);
        return result < 0 ? result : 4;
    }
    ResultCode result = names_->Add(name);
    if (result < 0)
        return result;
    result = values_->Add(value);
    if (result < 0) {
        // Both arrays keep one count.
        index_.Invalidate();
        names_->RemoveAt(names_->Count() - 1);
        return result;
    }
    index_.Appended(name, names_->Count() - 1);
    return 5;
}

ResultCode QuellarXMLTag::SetAttributeInt(const char16_t* name, int32_t value)
{
    UStringPtr text;
    if (!UString::FromInt(text, value))
        return Result::Failed;
    return SetAttribute(name, text.get());
}

ResultCode QuellarXMLTag::SetAttributeInt(QuellarUString* name, int32_t value)
{
    UStringPtr text;
    if (!UString::FromInt(text, value))
        return Result::Failed;
    return SetAttribute(name, text.get());
}

ResultCode QuellarXMLTag::SetAttributeInt64(const char16_t* name, int64_t value)
{
    UStringPtr text;
    if (!UString::FromInt64(text, value))
        return Result::Failed;
    return SetAttribute(name, text.get());
}

ResultCode QuellarXMLTag::SetAttributeInt64(QuellarUString* name, int64_t value)
{
    UStringPtr text;
    if (!UString::FromInt64(text, value))
        return Result::Failed;
    return SetAttribute(name, text.get());
}

QuellarUString* QuellarXMLTag::GetAttribute(const char16_t* name, int32_t length)
{
    if (!name)
        return nullptr;
    const int32_t count = names_->Count();
    // Many names are found through the index, which takes a string.
    if (ignoreCase_ || count >= AttributeIndex::kFromCount) {
        UStringPtr string;
        if (!UString::FromText(string, name, length))
            return nullptr;
        return GetAttribute(string.get());
    }
    InterfaceView* const* names = names_->GetBuffer();
    for (int32_t i = 0; i < count; ++i) {
        const auto* candidate = static_cast<const QuellarUString*>(names[i]);
        if (candidate && UString::CompareText(candidate->text(), candidate->length(), name, length) == 0)
            return ValueAt(i);
    }
    return nullptr;
}

QuellarUString* QuellarXMLTag::GetAttribute(QuellarUString* name)
{
    if (!name)
        return nullptr;
    return ValueAt(IndexOfName(name));
}

namespace {

template<class T, class Parse>
T ReadNumber(const QuellarUString* value, Parse parse)
{
    return value ? parse(value->text(), nullptr, nullptr) : T { -1 };
}

} // namespace

int32_t QuellarXMLTag::GetAttributeInt(QuellarUString* name)
{
    return ReadNumber<int32_t>(GetAttribute(name), &UString::ParseInt);
}

int32_t QuellarXMLTag::GetAttributeInt(const char16_t* name)
{
    return ReadNumber<int32_t>(GetAttribute(name, -1), &UString::ParseInt);
}

int64_t QuellarXMLTag::GetAttributeInt64(QuellarUString* name)
{
    return ReadNumber<int64_t>(GetAttribute(name), &UString::ParseInt64);
}

int64_t QuellarXMLTag::GetAttributeInt64(const char16_t* name)
{
    return ReadNumber<int64_t>(GetAttribute(name, -1), &UString::ParseInt64);
}

ResultCode QuellarXMLTag::RemoveAttribute(QuellarUString* name)
{
    if (!name)
        return Result::InvalidArgument;
    const int32_t index = IndexOfName(name);
    if (index < 0)
        return Result::InvalidArgument;
    // The names after it move down one place.
    index_.Invalidate();
    names_->RemoveAt(index);
    values_->RemoveAt(index);
    return Result::Ok;
}

QuellarPtr<XMLTagInterface>& QuellarXMLTag::FindChild(QuellarPtr<XMLTagInterface>& out, QuellarUString* name)
{
    out = nullptr;
    if (!name || name->length() == 0)
        return out;
    QuellarPtr<EnumeratorInterface> children;
    if (!GetEnumerator(children, 0))
        return out;
    while (children->MoveNext()) {
        InterfaceView* child = nullptr;
        children->Current(child);
        auto tag = QueryAs<XMLTagInterface>(child);
        if (!tag)
            continue;
        UStringPtr childName;
        if (comparator_->Compare(tag->GetName(childName).get(), name) == 0) {
            out = std::move(tag);
            return out;
        }
    }
    return out;
}

QuellarPtr<BidirectionalEnumeratorInterface>& QuellarXMLTag::EnumerateChildTags(
    QuellarPtr<BidirectionalEnumeratorInterface>& out)
{
    out = nullptr;
    QuellarPtr<EnumeratorInterface> children;
    auto walker = QueryAs<BidirectionalEnumeratorInterface>(GetEnumerator(children, 0));
    if (!walker)
        return out;
    if (auto* made = new (std::nothrow) XMLTagEnumerator(std::move(walker)))
        out = QuellarPtr<BidirectionalEnumeratorInterface>(made);
    return out;
}

ResultCode QuellarXMLTag::Load(InterfaceView* source, QuellarPtr<QuellarUString>* error)
{
    return XMLReader::Load(*this, source, error);
}

ResultCode QuellarXMLTag::Save(InterfaceView* stream, int32_t codePage, int32_t mode)
{
    return XMLWriter::Save(*this, stream, codePage, mode);
}

ResultCode QuellarXMLTag::Write(TextSinkInterface* sink, int32_t level, int32_t mode)
{
    if (!sink)
        return Result::InvalidArgument;
    return XMLWriter::Write(*this, *sink, level, mode);
}

ResultCode QuellarXMLTag::SetCaseSensitive(int32_t sensitive)
{
    auto comparator = sensitive ? Create<ComparatorInterface>(QuellarUStringComparator::kPrimaryId)
                                : Create<ComparatorInterface>(QuellarUStringNoCaseComparator::kPrimaryId);
    if (!comparator)
        return Result::Failed;
    index_.Invalidate();
    comparator_ = std::move(comparator);
    ignoreCase_ = sensitive == 0;
    return Result::Ok;
}

XMLTagEnumerator::XMLTagEnumerator(QuellarPtr<BidirectionalEnumeratorInterface> children)
    : BidirectionalEnumeratorInterface(ownRefBlock())
    , children_(std::move(children))
{
}

InterfaceView* XMLTagEnumerator::QueryInterface(InterfaceId id)
{
    if (id == BidirectionalEnumeratorInterface::kId || id == EnumeratorInterface::kId || id == kAnyInterfaceId)
        return static_cast<BidirectionalEnumeratorInterface*>(this);
    return nullptr;
}

bool XMLTagEnumerator::OnElement()
{
    InterfaceView* current = nullptr;
    children_->Current(current);
    return current && current->QueryInterface(XMLTagInterface::kId);
}

int32_t XMLTagEnumerator::MoveNext()
{
    int32_t result;
    while ((result = children_->MoveNext()) != 0 && !OnElement()) { }
    return result;
}

ResultCode XMLTagEnumerator::MovePrev()
{
    ResultCode result;
    while ((result = children_->MovePrev()) >= 0 && !OnElement()) { }
    return result;
}

int32_t GetBoolAttribute(XMLTagInterface* element, const char16_t* name, int32_t defaultValue)
{
    const QuellarUString* value = element ? element->GetAttribute(name, -1) : nullptr;
    if (!value)
        return defaultValue;
    return UString::CompareText(value->text(), value->length(), u"true", 4) == 0 ? 1 : 0;
}

} // namespace quellar
