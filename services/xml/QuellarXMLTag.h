#pragma once

#include "kernel/container/ContainerInterfaces.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "services/xml/AttributeIndex.h"
#include "services/xml/ViewSpan.h"
#include "services/xml/XMLArena.h"
#include "services/xml/XMLInterfaces.h"

namespace quellar {

// The children of an element in document order, elements and texts, offered as a list (690) on
// the element's first view. The children array is made when first needed: an element that gets
// no children never has one, and a loaded element reads the children its document gave it until
// it is changed. Every list operation is then the array's own. Never made on its own, so it has no
// class information: the element it is part of names the class.
class QuellarNode
    : public ObjectBase
    , public XMLNodeInterface {
public:
    QuellarPtr<>& Clone(QuellarPtr<>& out, int32_t deep) override;
    int32_t Count() override;
    QuellarPtr<EnumeratorInterface>& GetEnumerator(QuellarPtr<EnumeratorInterface>& out, int32_t snapshot) override;
    ResultCode Add(InterfaceView* object) override;
    ResultCode AddAll(EnumeratorInterface* enumerator) override;
    ResultCode RemoveAll(InterfaceView* object, ComparatorInterface* comparator) override;
    ResultCode Clear() override;
    ResultCode InsertAfterObject(InterfaceView* object, InterfaceView* existing) override;
    QuellarPtr<>& GetFirst(QuellarPtr<>& out) override;
    QuellarPtr<>& PopFirst(QuellarPtr<>& out) override;
    QuellarPtr<>& GetLast(QuellarPtr<>& out) override;
    QuellarPtr<>& PopLast(QuellarPtr<>& out) override;

    // The children, borrowed; valid until they change.
    ViewSpan childSpan() const;
    // The children array, made with the loaded children when there is none yet; null when memory
    // ran out.
    QuellarSmartArray* Children();
    // The children a document gave this element: slots in the document's arena, each holding a
    // reference that is kept until the element dies, so an enumerator over them stays valid
    // whatever happens to the array made later. Once only, on an element without children.
    void AdoptLoadedChildren(InterfaceView** slots, int32_t count);

protected:
    QuellarNode();
    ~QuellarNode() override;

private:
    QuellarPtr<QuellarSmartArray> children_;
    ViewSpan loaded_;
};

// Walks the children a document gave an element, which never change: a children array's
// enumerator over a storage nobody changes. Holds the element, which holds the children.
class LoadedChildEnumerator final
    : public ObjectBase
    , public BidirectionalEnumeratorInterface {
public:
    LoadedChildEnumerator(QuellarPtr<> owner, ViewSpan children);

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    InterfaceView*& Current(InterfaceView*& out) override;
    int32_t MoveNext() override;
    ResultCode MovePrev() override;
    ResultCode Reset() override;

private:
    const QuellarPtr<> owner_;
    const ViewSpan children_;
    int32_t position_ = -1;
};

// A view an element either holds a reference on or borrows from the document it was loaded from:
// the document's arena keeps what it lends alive as long as any of its elements, so the
// element's own reference would only cost two locked instructions.
template<class T>
class HeldOrLent {
public:
    HeldOrLent() = default;
    HeldOrLent(const HeldOrLent&) = delete;
    HeldOrLent& operator=(const HeldOrLent&) = delete;
    ~HeldOrLent() { Drop(); }

    void Hold(T* view)
    {
        if (view)
            TakeReference(view);
        Drop();
        view_ = view;
        held_ = view != nullptr;
    }
    void Hold(QuellarPtr<T> view)
    {
        Drop();
        view_ = view.leak();
        held_ = view_ != nullptr;
    }
    void Lend(T* view)
    {
        Drop();
        view_ = view;
        held_ = false;
    }

    T* get() const { return view_; }
    T* operator->() const { return view_; }
    T& operator*() const { return *view_; }

private:
    void Drop()
    {
        if (held_)
            DropReference(std::exchange(view_, nullptr));
    }

    T* view_ = nullptr;
    bool held_ = false;
};

// An XML element: a name, attributes in the order first set, and children. A document is its
// root element. Takes no lock of its own; each array locks itself for one operation, so a tree is
// built and read by one thread at a time or its owner serialises access. Not final: a loaded
// document places its elements in its arena. Like the children, the attribute arrays are made
// when first needed; until then a loaded element reads the attributes its document gave it.
class QuellarXMLTag
    : public QuellarNode
    , public ClassInfoView<"QuellarXMLTag", XMLTagInterface::kId>
    , public XMLTagInterface {
public:
    QuellarXMLTag();
    // An element of a loaded document: it starts with the arena's comparator.
    explicit QuellarXMLTag(XMLArena& arena);
    ~QuellarXMLTag() override;

    bool IsComplete() const { return comparator_.get() != nullptr; }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // Both views: a new element with copies of the children (texts share their immutable
    // strings), attribute arrays cloned with `deep`, and the same name and comparator.
    QuellarPtr<>& Clone(QuellarPtr<>& out, int32_t deep) override;

    // The list operations of the tag view are the first view's.
    int32_t Count() override { return QuellarNode::Count(); }
    QuellarPtr<EnumeratorInterface>& GetEnumerator(QuellarPtr<EnumeratorInterface>& out, int32_t snapshot) override
    {
        return QuellarNode::GetEnumerator(out, snapshot);
    }
    ResultCode Add(InterfaceView* object) override { return QuellarNode::Add(object); }
    ResultCode AddAll(EnumeratorInterface* enumerator) override { return QuellarNode::AddAll(enumerator); }
    ResultCode RemoveAll(InterfaceView* object, ComparatorInterface* comparator) override
    {
        return QuellarNode::RemoveAll(object, comparator);
    }
    ResultCode Clear() override { return QuellarNode::Clear(); }
    ResultCode InsertAfterObject(InterfaceView* object, InterfaceView* existing) override
    {
        return QuellarNode::InsertAfterObject(object, existing);
    }
    QuellarPtr<>& GetFirst(QuellarPtr<>& out) override { return QuellarNode::GetFirst(out); }
    QuellarPtr<>& PopFirst(QuellarPtr<>& out) override { return QuellarNode::PopFirst(out); }
    QuellarPtr<>& GetLast(QuellarPtr<>& out) override { return QuellarNode::GetLast(out); }
    QuellarPtr<>& PopLast(QuellarPtr<>& out) override { return QuellarNode::PopLast(out); }

    ResultCode SetName(QuellarUString* name) override;
    QuellarPtr<QuellarUString>& GetName(QuellarPtr<QuellarUString>& out) override
    {
        out.Assign(name_.get());
        return out;
    }
    ResultCode SetText(QuellarUString* text) override;
    QuellarPtr<QuellarUString>& GetText(QuellarPtr<QuellarUString>& out) override;
    ResultCode SetAttribute(const char16_t* name, QuellarUString* value) override;
    ResultCode SetAttribute(QuellarUString* name, QuellarUString* value) override;
    ResultCode SetAttributeInt(const char16_t* name, int32_t value) override;
    ResultCode SetAttributeInt(QuellarUString* name, int32_t value) override;
    ResultCode SetAttributeInt64(const char16_t* name, int64_t value) override;
    ResultCode SetAttributeInt64(QuellarUString* name, int64_t value) override;
    QuellarUString* GetAttribute(const char16_t* name, int32_t length) override;
    QuellarUString* GetAttribute(QuellarUString* name) override;
    int32_t GetAttributeInt(QuellarUString* name) override;
    int32_t GetAttributeInt(const char16_t* name) override;
    int64_t GetAttributeInt64(QuellarUString* name) override;
    int64_t GetAttributeInt64(const char16_t* name) override;
    ResultCode RemoveAttribute(QuellarUString* name) override;
    // The array itself: its holder may change the names behind the element's back.
    QuellarPtr<QuellarSmartArray>& GetAttributeNames(QuellarPtr<QuellarSmartArray>& out) override;
    QuellarPtr<XMLTagInterface>& FindChild(QuellarPtr<XMLTagInterface>& out, QuellarUString* name) override;
    QuellarPtr<BidirectionalEnumeratorInterface>& EnumerateChildTags(
        QuellarPtr<BidirectionalEnumeratorInterface>& out) override;
    ResultCode Load(InterfaceView* source, QuellarPtr<QuellarUString>* error) override;
    ResultCode Save(InterfaceView* stream, int32_t codePage, int32_t mode) override;
    ResultCode Write(TextSinkInterface* sink, int32_t level, int32_t mode) override;
    ResultCode SetCaseSensitive(int32_t sensitive) override;

    XMLTagInterface* tagView() { return static_cast<XMLTagInterface*>(this); }
    // Borrowed views for readers that only look.
    const QuellarUString* name() const { return name_.get(); }
    ViewSpan attributeNames() const;
    ViewSpan attributeValues() const;
    // The attributes a document gave this element: `count` names then `count` values in one piece
    // of its arena. The names are lent by the document; each value holds a reference that is kept
    // until the element dies. Once only, on an element without attributes; the names differ from
    // each other.
    void AdoptLoadedAttributes(QuellarUString** namesThenValues, int32_t count);
    // The element's name, lent by its document.
    void LendLoadedName(QuellarUString* name) { name_.Lend(name); }

private:
    // The index of the attribute under the element's comparator, or -1.
    int32_t IndexOfName(QuellarUString* name);
    // The value at an index of a look-up, or null.
    QuellarUString* ValueAt(int32_t index);
    // The first child answering 180, borrowed, or null.
    XMLTextInterface* FirstTextChild();
    // Makes both attribute arrays, with the loaded attributes, when there are none yet. False
    // when memory ran out.
    bool MakeAttributeArrays();

    HeldOrLent<QuellarUString> name_;
    HeldOrLent<ComparatorInterface> comparator_;
    bool ignoreCase_ = false;
    // Made together: both or none.
    QuellarPtr<QuellarSmartArray> names_;
    QuellarPtr<QuellarSmartArray> values_;
    QuellarUString** loadedAttributes_ = nullptr;
    int32_t loadedCount_ = 0;
    AttributeIndex index_;
};

// Steps over the text children of an element, so only elements are visited.
class XMLTagEnumerator final
    : public ObjectBase
    , public BidirectionalEnumeratorInterface {
public:
    explicit XMLTagEnumerator(QuellarPtr<BidirectionalEnumeratorInterface> children);

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    InterfaceView*& Current(InterfaceView*& out) override { return children_->Current(out); }
    int32_t MoveNext() override;
    ResultCode MovePrev() override;
    ResultCode Reset() override { return children_->Reset(); }

private:
    bool OnElement();

    const QuellarPtr<BidirectionalEnumeratorInterface> children_;
};

} // namespace quellar
