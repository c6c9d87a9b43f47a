/*
 * Implements an XML element, its child list and the enumerators over it. Children and attributes
 * start as loaded slots that are read in place; the first change that needs arrays of its own
 * copies them, and from then on the arrays answer. Names and values are parallel: one index serves
 * both, so each change has to touch the two together. Look-ups by name run through IndexOfName and
 * the element's comparator, with a direct text comparison for small elements that heed case.
 * Loading and saving are passed to XMLReader and XMLWriter.
 */
#include "services/xml/QuellarXMLTag.h"

#include "kernel/container/Comparators.h"
#include "kernel/container/SmartArrayObject.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "services/xml/QuellarXMLText.h"
#include "services/xml/XMLReader.h"
#include "services/xml/XMLWriter.h"

#include <cassert>
#include <new>

namespace quellar {

namespace {

// An element's arrays are built in place: a document makes many, and the module chain's look-up
// would cost more than the arrays themselves.
QuellarPtr<QuellarSmartArray> MakeArray()
{
    auto* array = new (std::nothrow) QuellarSmartArrayObject;
    // No pointer owns the array yet, so one whose set-up failed has to be destroyed by hand.
    if (array && !array->IsComplete()) {
        array->Destroy();
        return nullptr;
    }
    return QuellarPtr<QuellarSmartArray>(array);
}

// A new array holding the views in order, or null.
QuellarPtr<QuellarSmartArray> MakeArrayOf(ViewSpan views)
{
    auto array = MakeArray();
    for (InterfaceView* view : views) {
        // One failed Add gives up the whole array: a shorter one would shift the indexes that tie
        // names to values.
        if (array && array->Add(view) < 0)
            array = nullptr;
    }
    return array;
}

ViewSpan SpanOf(QuellarSmartArray* array)
{
    if (!array)
        return {};
    // The span borrows the array's own slots and takes no references, so it is for use at once,
    // not for keeping across a change to the array.
    InterfaceView* const* slots = array->GetBuffer();
    return { slots, array->Count() };
}

QuellarPtr<ComparatorInterface> MakeComparator()
{
    auto* comparator = new (std::nothrow) QuellarUStringComparator;
    return QuellarPtr<ComparatorInterface>(comparator);
}

} // namespace

QuellarNode::QuellarNode()
    : XMLNodeInterface(ownRefBlock())
{
}

QuellarNode::~QuellarNode()
{
    // The loaded slots stay in loaded_ even after an array was made from them, so their references
    // are given back here in either case. The slot memory itself is not freed.
    for (InterfaceView* child : loaded_)
        ReleaseElement(child);
}

ViewSpan QuellarNode::childSpan() const
{
    // Once the array exists it answers even when empty; otherwise cleared children would come back
    // from loaded_.
    return children_ ? SpanOf(children_.get()) : loaded_;
}

QuellarSmartArray* QuellarNode::Children()
{
    // The change from loaded slots to an array goes one way. If the array cannot be made, the
    // result is null, the loaded children stay readable and the next call tries again.
    if (!children_)
        children_ = MakeArrayOf(loaded_);
    return children_.get();
}

// Takes over one reference for each slot, given back by the destructor. The slots are not copied,
// so their memory must outlive the node. To be called once, before anything has made the array.
void QuellarNode::AdoptLoadedChildren(InterfaceView** slots, int32_t count)
{
    assert(!children_ && loaded_.count == 0);
    loaded_ = { slots, count };
}

QuellarPtr<>& QuellarNode::Clone(QuellarPtr<>& out, int32_t deep)
{
    out = nullptr;
    if (QuellarSmartArray* children = Children())
        children->Clone(out, deep);
    return out;
}

int32_t QuellarNode::Count()
{
    return children_ ? children_->Count() : loaded_.count;
}

QuellarPtr<EnumeratorInterface>& QuellarNode::GetEnumerator(QuellarPtr<EnumeratorInterface>& out, int32_t snapshot)
{
    if (children_)
        return children_->GetEnumerator(out, snapshot);
    // The loaded children never change, so every walk over them is a snapshot.
    out = nullptr;
    // The enumerator holds the node, which keeps the loaded slots alive during the walk. If the
    // node changes to an array meanwhile, this walk still goes over the loaded children.
    if (auto* made = new (std::nothrow) LoadedChildEnumerator(QuellarPtr<>(static_cast<XMLNodeInterface*>(this)), loaded_))
        out = QuellarPtr<EnumeratorInterface>(made);
    return out;
}

ResultCode QuellarNode::Add(InterfaceView* object)
{
    // Every changing call first gets the array through Children, and fails without touching
    // anything when there is no memory for it.
    QuellarSmartArray* children = Children();
    return children ? children->Add(object) : Result::Failed;
}

ResultCode QuellarNode::AddAll(EnumeratorInterface* enumerator)
{
    QuellarSmartArray* children = Children();
    return children ? children->AddAll(enumerator) : Result::Failed;
}

ResultCode QuellarNode::RemoveAll(InterfaceView* object, ComparatorInterface* comparator)
{
    QuellarSmartArray* children = Children();
    return children ? children->RemoveAll(object, comparator) : Result::Failed;
}

ResultCode QuellarNode::Clear()
{
    if (children_)
        return children_->Clear();
    // Without an array and without loaded children the node is empty already, and no array is
    // made.
    if (loaded_.count == 0)
        return Result::Ok;
    // The loaded children are not copied only to be dropped.
    children_ = MakeArray();
    // The new empty array now hides the loaded children; their references last until the node
    // dies.
    return children_ ? Result::Ok : Result::Failed;
}

ResultCode QuellarNode::InsertAfterObject(InterfaceView* object, InterfaceView* existing)
{
    QuellarSmartArray* children = Children();
    return children ? children->InsertAfterObject(object, existing) : Result::Failed;
}

QuellarPtr<>& QuellarNode::GetFirst(QuellarPtr<>& out)
{
    if (children_)
        return children_->GetFirst(out);
    out = nullptr;
    if (loaded_.count > 0)
        out.Assign(loaded_.slots[0]);
    return out;
}

QuellarPtr<>& QuellarNode::PopFirst(QuellarPtr<>& out)
{
    out = nullptr;
    // Tested first, so that popping from an empty node does not make an array.
    if (Count() == 0)
        return out;
    if (QuellarSmartArray* children = Children())
        children->PopFirst(out);
    return out;
}

QuellarPtr<>& QuellarNode::GetLast(QuellarPtr<>& out)
{
    if (children_)
        return children_->GetLast(out);
    out = nullptr;
    if (loaded_.count > 0)
        out.Assign(loaded_.slots[loaded_.count - 1]);
    return out;
}

QuellarPtr<>& QuellarNode::PopLast(QuellarPtr<>& out)
{
    out = nullptr;
    if (Count() == 0)
        return out;
    if (QuellarSmartArray* children = Children())
        children->PopLast(out);
    return out;
}

LoadedChildEnumerator::LoadedChildEnumerator(QuellarPtr<> owner, ViewSpan children)
    : BidirectionalEnumeratorInterface(ownRefBlock())
    , owner_(std::move(owner))
    , children_(children)
{
}

InterfaceView* LoadedChildEnumerator::QueryInterface(InterfaceId id)
{
    switch (id) {
    case BidirectionalEnumeratorInterface::kId:
    case EnumeratorInterface::kId:
    case kAnyInterfaceId:
        return static_cast<BidirectionalEnumeratorInterface*>(this);
    default:
        return nullptr;
    }
}

InterfaceView*& LoadedChildEnumerator::Current(InterfaceView*& out)
{
    // Null before the first child and after the last one, where the position is -1.
    out = position_ >= 0 && position_ < children_.count ? children_.slots[position_] : nullptr;
    return out;
}

int32_t LoadedChildEnumerator::MoveNext()
{
    // Running off the end puts the position back to -1, so a further call starts over: with two
    // children the calls give 1, 1, 0 and then 1 on the first child again.
    if (position_ + 1 < children_.count) {
        ++position_;
        return 1;
    }
    position_ = -1;
    return 0;
}

ResultCode LoadedChildEnumerator::MovePrev()
{
    // From -1 the walk enters at the end: with three children the position becomes 3 - 1 = 2, then
    // 1, 0 and -1, which reports the end. Without children it is 0 - 1 = -1 at once.
    position_ = (position_ < 0 ? children_.count : position_) - 1;
    return position_ >= 0 ? Result::Ok : Result::EndOfEnumeration;
}

ResultCode LoadedChildEnumerator::Reset()
{
    position_ = -1;
    return Result::Ok;
}

QuellarXMLTag::QuellarXMLTag()
    : ClassInfoView(ownRefBlock())
    , XMLTagInterface(ownRefBlock())
{
    comparator_.Hold(MakeComparator());
}

QuellarXMLTag::QuellarXMLTag(XMLArena& arena)
    : ClassInfoView(ownRefBlock())
    , XMLTagInterface(ownRefBlock())
{
    // Elements made for an arena use its one comparator instead of allocating one each.
    comparator_.Lend(arena.comparator());
}

QuellarXMLTag::~QuellarXMLTag()
{
    // With three attributes this runs over slots 3 to 5, the values; the names in slots 0 to 2 are
    // not released here.
    for (int32_t i = loadedCount_; i < 2 * loadedCount_; ++i)
        ReleaseElement(loadedAttributes_[i]);
}

// The block holds count names and then count values, so the value of name i is at count + i. It is
// kept, not copied, and has to outlive the element. To be called once, before the attribute arrays
// exist.
void QuellarXMLTag::AdoptLoadedAttributes(QuellarUString** namesThenValues, int32_t count)
{
    assert(!names_ && loadedCount_ == 0);
    loadedAttributes_ = namesThenValues;
    loadedCount_ = count;
}

ViewSpan QuellarXMLTag::attributeNames() const
{
    if (names_)
        return SpanOf(names_.get());
    // The cast reads string pointers as interface pointers, which needs the InterfaceView part of
    // a QuellarUString to lie at the string's own address.
    return { reinterpret_cast<InterfaceView* const*>(loadedAttributes_), loadedCount_ };
}

ViewSpan QuellarXMLTag::attributeValues() const
{
    if (values_)
        return SpanOf(values_.get());
    return { reinterpret_cast<InterfaceView* const*>(loadedAttributes_ + loadedCount_), loadedCount_ };
}

bool QuellarXMLTag::MakeAttributeArrays()
{
    if (names_)
        return true;
    auto names = MakeArrayOf(attributeNames());
    auto values = MakeArrayOf(attributeValues());
    // Both arrays are finished in locals before either is stored, so the element has both or
    // neither, and a failure leaves the loaded attributes in use.
    if (!names || !values)
        return false;
    index_.Invalidate();
    names_ = std::move(names);
    values_ = std::move(values);
    return true;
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

// Copies name, comparator, attributes and children, and gives null if any part fails. The deep
// flag is only passed on to the arrays and children: the children are cloned whatever its value.
QuellarPtr<>& QuellarXMLTag::Clone(QuellarPtr<>& out, int32_t deep)
{
    out = nullptr;
    auto* copy = new (std::nothrow) QuellarXMLTag;
    if (!copy)
        return out;
    // Owns the copy from here on, so every early return below frees the half-made element while
    // out is still null.
    QuellarPtr<XMLTagInterface> held(copy->tagView());
    if (names_) {
        QuellarPtr<> names;
        QuellarPtr<> values;
        copy->names_ = QueryAs<QuellarSmartArray>(names_->Clone(names, deep));
        copy->values_ = QueryAs<QuellarSmartArray>(values_->Clone(values, deep));
    } else if (loadedCount_ > 0) {
        // The loaded attributes never change: new arrays with them are what a clone of arrays
        // holding them would be.
        copy->names_ = MakeArrayOf(attributeNames());
        copy->values_ = MakeArrayOf(attributeValues());
    }
    copy->name_.Hold(name_.get());
    copy->comparator_.Hold(comparator_.get());
    copy->ignoreCase_ = ignoreCase_;
    // Attributes that were there but could not be copied fail the clone; an element without any
    // passes with null arrays.
    if ((names_ || loadedCount_ > 0) && (!copy->names_ || !copy->values_))
        return out;

    for (InterfaceView* child : childSpan()) {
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
            // A child that is neither cloneable nor a text is left out of the copy.
            continue;
        }
        if (!made || copy->Add(made.get()) < 0)
            return out;
    }
    out = held;
    return out;
}

ResultCode QuellarXMLTag::SetName(QuellarUString* name)
{
    name_.Hold(name);
    return Result::Ok;
}

// The result is borrowed: it is good only while the child stays in the list, so a caller that
// removes the child has to hold it first.
XMLTextInterface* QuellarXMLTag::FirstTextChild()
{
    for (InterfaceView* child : childSpan()) {
        if (child) {
            if (auto* text = static_cast<XMLTextInterface*>(child->QueryInterface(XMLTextInterface::kId)))
                return text;
        }
    }
    return nullptr;
}

// Works on the first text child alone: null removes it, a string replaces its content in place,
// and later text children stay as they are. Without a text child a new one is added at the end,
// behind any child tags.
ResultCode QuellarXMLTag::SetText(QuellarUString* text)
{
    XMLTextInterface* first = FirstTextChild();
    if (!text) {
        if (!first)
            return Result::Ok;
        // Held across the removal: the array lets go of its reference inside.
        const QuellarPtr<XMLTextInterface> removed(first);
        return RemoveAll(removed.get(), nullptr);
    }
    if (first)
        return first->SetText(text);
    const auto made = Create<XMLTextInterface>();
    if (!made || made->SetText(text) < 0)
        return Result::Failed;
    const ResultCode added = Add(made.get());
    return added < 0 ? Result::Failed : added;
}

QuellarPtr<QuellarUString>& QuellarXMLTag::GetText(QuellarPtr<QuellarUString>& out)
{
    out = nullptr;
    // Texts are not joined: with the children "x", a tag and "y" the answer is "x".
    if (XMLTextInterface* first = FirstTextChild())
        first->GetText(out);
    return out;
}

int32_t QuellarXMLTag::IndexOfName(QuellarUString* name)
{
    // Loaded names are never handed out as an array. A names array can be held by callers of
    // GetAttributeNames, and a count above 1 shows that one still has it and may change it, so the
    // index is not used then.
    const bool heldAlone = !names_ || names_->refBlock()->count.load(std::memory_order_relaxed) == 1;
    return index_.IndexOf(attributeNames(), heldAlone, *comparator_, name);
}

QuellarUString* QuellarXMLTag::ValueAt(int32_t index)
{
    const ViewSpan values = attributeValues();
    // A failed look-up arrives here as -1 and becomes null, which lets GetAttribute pass on
    // IndexOfName's answer unchecked. The string returned is borrowed from its slot.
    if (index < 0 || index >= values.count)
        return nullptr;
    return static_cast<QuellarUString*>(values.slots[index]);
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
    // The index is found before the arrays are made and still holds afterwards, because they take
    // over the loaded attributes in the same order.
    const int32_t index = IndexOfName(name);
    if (!MakeAttributeArrays())
        return Result::Failed;
    // Only the value is replaced; the name keeps the spelling it was first stored with, even if
    // the comparator takes a different one as equal. The result tells the cases apart: 4 for a
    // replaced value, 5 for a new attribute.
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
    // Told only after both arrays have grown. With 16 names before, the new one is at 16, which
    // equals the indexed count, so the map is extended and not built again.
    index_.Appended(name, names_->Count() - 1);
    return 5;
}

// Numbers are stored as text, and GetAttributeInt parses that text again on each call.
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

// Small elements that heed case are searched by comparing the characters directly, which saves
// making a string for each look-up. The result is borrowed from the element: hold it before
// replacing or removing the attribute.
QuellarUString* QuellarXMLTag::GetAttribute(const char16_t* name, int32_t length)
{
    if (!name)
        return nullptr;
    const ViewSpan names = attributeNames();
    // Many names are found through the index, which takes a string.
    if (ignoreCase_ || names.count >= AttributeIndex::kFromCount) {
        UStringPtr string;
        if (!UString::FromText(string, name, length))
            return nullptr;
        return GetAttribute(string.get());
    }
    // This comparison bypasses the comparator, so it may run only while ignoreCase_ is false.
    for (int32_t i = 0; i < names.count; ++i) {
        const auto* candidate = static_cast<const QuellarUString*>(names.slots[i]);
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
    // A missing attribute reads as -1 and cannot be told from a stored "-1"; callers for whom that
    // matters have to ask GetAttribute first.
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
    // Looked up before the arrays are made, so that an unknown name costs no copy of the loaded
    // attributes.
    const int32_t index = IndexOfName(name);
    if (index < 0)
        return Result::InvalidArgument;
    if (!MakeAttributeArrays())
        return Result::Failed;
    // The names after it move down one place.
    index_.Invalidate();
    // One index for both arrays keeps each value beside its name: after removing 0 of three, the
    // old 1 and 2 are 0 and 1 in both.
    names_->RemoveAt(index);
    values_->RemoveAt(index);
    return Result::Ok;
}

QuellarPtr<QuellarSmartArray>& QuellarXMLTag::GetAttributeNames(QuellarPtr<QuellarSmartArray>& out)
{
    out = nullptr;
    if (MakeAttributeArrays()) {
        // The caller gets the live array, not a copy. It could change a name and let go again,
        // leaving the holder count and the length as they were, so the index must be dropped now:
        // neither check would notice later.
        index_.Invalidate();
        out = names_;
    }
    return out;
}

QuellarPtr<XMLTagInterface>& QuellarXMLTag::FindChild(QuellarPtr<XMLTagInterface>& out, QuellarUString* name)
{
    out = nullptr;
    if (!name || name->length() == 0)
        return out;
    // Looks at direct children only and takes the first match in their order. The names are
    // compared by this element's comparator, not the child's.
    for (InterfaceView* child : childSpan()) {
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
    // The walk needs to go both ways; if the list's enumerator cannot, the answer is null.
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
    // Made before anything is changed, so a failure leaves the old comparator and index working.
    // The setting covers this element alone; its children keep theirs.
    auto comparator = sensitive ? Create<ComparatorInterface>(QuellarUStringComparator::kPrimaryId)
                                : Create<ComparatorInterface>(QuellarUStringNoCaseComparator::kPrimaryId);
    if (!comparator)
        return Result::Failed;
    // The map is sorted by the old comparator and points to it, so it has to go before that
    // comparator is replaced.
    index_.Invalidate();
    comparator_.Hold(std::move(comparator));
    // Must agree with the comparator, because GetAttribute picks its direct comparison by this
    // flag.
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
    // The answer serves only as a yes or no; a null child counts as no element.
    return current && current->QueryInterface(XMLTagInterface::kId);
}

int32_t XMLTagEnumerator::MoveNext()
{
    int32_t result;
    // Steps over children that are not tags: for text, tag, text, tag it stops at the second and
    // fourth and then returns 0. The end is tested first, so OnElement is asked only about a real
    // position.
    while ((result = children_->MoveNext()) != 0 && !OnElement()) { }
    return result;
}

ResultCode XMLTagEnumerator::MovePrev()
{
    ResultCode result;
    // MovePrev reports its end by a negative result, where MoveNext uses 0, hence the different
    // test.
    while ((result = children_->MovePrev()) >= 0 && !OnElement()) { }
    return result;
}

// The default stands in only for a missing element or attribute. A value that is present but not
// "true", such as "1" or an empty text, gives 0 even when the default is 1.
int32_t GetBoolAttribute(XMLTagInterface* element, const char16_t* name, int32_t defaultValue)
{
    const QuellarUString* value = element ? element->GetAttribute(name, -1) : nullptr;
    if (!value)
        return defaultValue;
    return UString::CompareText(value->text(), value->length(), u"true", 4) == 0 ? 1 : 0;
}

} // namespace quellar
