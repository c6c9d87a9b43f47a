/*
 * Stands in for a real XML element where code builds a tree through XMLTagInterface. That code
 * sets names and attributes and appends children; the test then reads the result as plain strings
 * or as one text. Strings are turned into UTF-8 as they are stored, so later reads need no
 * conversion. The remaining interface calls record nothing and answer with a not-implemented
 * result, null or -1.
 */
#pragma once

// A recording XML element for the network tests: it keeps a name, attributes in the order first
// set and element children, and prints itself as XML text.

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/text/StringFunctions.h"
#include "services/xml/XMLInterfaces.h"

#include <string>
#include <utility>
#include <vector>

namespace quellar::testing {

// Both interface bases get the object's own reference block, so references taken through either
// view count for the same object.
class FakeXmlTag final
    : public ObjectBase
    , public XMLTagInterface
    , public ClassInfoView<"QuellarXMLTag", XMLTagInterface::kId> {
public:
    FakeXmlTag()
        : XMLTagInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == XMLTagInterface::kId)
            return static_cast<XMLTagInterface*>(this);
        // A request for the list or for any interface gets the list view of this same element; ids
        // not matched here are left to the class info base.
        if (id == QuellarSmartList::kId || id == kAnyInterfaceId)
            return static_cast<QuellarSmartList*>(this);
        return AnswerClassInfo(id);
    }

    // The cast is unchecked: the tag must really be a FakeXmlTag, and any other implementation
    // would be undefined behaviour. Add depends on this too.
    static FakeXmlTag* Of(XMLTagInterface* tag) { return static_cast<FakeXmlTag*>(tag); }

    const std::string& name() const { return name_; }
    // The pointers do not own the children. They stay valid as long as this element lives, since
    // no call removes a child.
    const std::vector<FakeXmlTag*>& children() const { return childViews_; }
    // The attribute's value, or "(absent)".
    std::string Attribute(const std::string& name) const
    {
        // Names are compared byte by byte, so case matters. SetAttribute keeps each name once, so
        // the first match is the only one.
        for (const auto& [key, value] : attributes_) {
            if (key == name)
                return value;
        }
        return "(absent)";
    }

    // Works recursively and without indentation, each element ending in a line break. A tag a with
    // a child b whose x is 1 gives the lines <a>, <b x="1"/> and </a>.
    std::string ToText() const
    {
        std::string text = "<" + name_;
        // Only values are escaped; names are printed exactly as they were set.
        for (const auto& [key, value] : attributes_)
            text += " " + key + "=\"" + Escaped(value) + "\"";
        if (childViews_.empty())
            return text + "/>\n";
        text += ">\n";
        for (const FakeXmlTag* child : childViews_)
            text += child->ToText();
        return text + "</" + name_ + ">\n";
    }

    // The list part: only appending element children is needed.
    QuellarPtr<>& Clone(QuellarPtr<>& out, int32_t) override { return out = nullptr; }
    int32_t Count() override { return static_cast<int32_t>(children_.size()); }
    QuellarPtr<EnumeratorInterface>& GetEnumerator(QuellarPtr<EnumeratorInterface>& out, int32_t) override
    {
        return out = nullptr;
    }
    // Takes objects that answer for XMLTagInterface and refuses others without changing the list.
    // An element added twice is listed and printed twice.
    ResultCode Add(InterfaceView* object) override
    {
        auto tag = QueryAs<XMLTagInterface>(object);
        if (!tag)
            return Result::InvalidArgument;
        // The plain pointer has to be taken first, because the move on the next line empties tag.
        childViews_.push_back(Of(tag.get()));
        children_.push_back(std::move(tag));
        return Result::Ok;
    }
    ResultCode AddAll(EnumeratorInterface*) override { return NotImplementedStub(); }
    ResultCode RemoveAll(InterfaceView*, ComparatorInterface*) override { return NotImplementedStub(); }
    ResultCode Clear() override { return NotImplementedStub(); }
    ResultCode InsertAfterObject(InterfaceView*, InterfaceView*) override { return NotImplementedStub(); }
    QuellarPtr<>& GetFirst(QuellarPtr<>& out) override { return out = nullptr; }
    QuellarPtr<>& PopFirst(QuellarPtr<>& out) override { return out = nullptr; }
    QuellarPtr<>& GetLast(QuellarPtr<>& out) override { return out = nullptr; }
    QuellarPtr<>& PopLast(QuellarPtr<>& out) override { return out = nullptr; }

    ResultCode SetName(QuellarUString* name) override
    {
        // A null name is accepted and stored as an empty one.
        name_ = Utf8(name);
        return Result::Ok;
    }
    QuellarPtr<QuellarUString>& GetName(QuellarPtr<QuellarUString>& out) override { return out = nullptr; }
    ResultCode SetText(QuellarUString*) override { return NotImplementedStub(); }
    QuellarPtr<QuellarUString>& GetText(QuellarPtr<QuellarUString>& out) override { return out = nullptr; }
    ResultCode SetAttribute(const char16_t* name, QuellarUString* value) override
    {
        QuellarPtr<QuellarUString> key;
        UString::FromText(key, name, -1);
        // Goes through the other overload, so both forms share the same null check and replace
        // rule.
        return SetAttribute(key.get(), value);
    }
    ResultCode SetAttribute(QuellarUString* name, QuellarUString* value) override
    {
        // A null value is refused, while an empty one is stored and later printed as "".
        if (!name || !value)
            return Result::InvalidArgument;
        const std::string key = Utf8(name);
        for (auto& [existing, stored] : attributes_) {
            if (existing == key) {
                // Replaces the value where it stands, so the order is kept: setting a, b and then
                // a again still prints a before b. The result 4 marks a replaced value, and 5 a
                // new attribute.
                stored = Utf8(value);
                return 4;
            }
        }
        attributes_.emplace_back(key, Utf8(value));
        return 5;
    }
    ResultCode SetAttributeInt(const char16_t* name, int32_t value) override
    {
        QuellarPtr<QuellarUString> text;
        // The local text owns the number's string during the call; SetAttribute stores a copy, so
        // it may go afterwards.
        return SetAttribute(name, UString::FromInt(text, value).get());
    }
    ResultCode SetAttributeInt(QuellarUString*, int32_t) override { return NotImplementedStub(); }
    ResultCode SetAttributeInt64(const char16_t*, int64_t) override { return NotImplementedStub(); }
    ResultCode SetAttributeInt64(QuellarUString*, int64_t) override { return NotImplementedStub(); }
    // The interface getters do not look at the stored attributes: they give null or -1 even for a
    // name that was set. Tests read values through Attribute().
    QuellarUString* GetAttribute(const char16_t*, int32_t) override { return nullptr; }
    QuellarUString* GetAttribute(QuellarUString*) override { return nullptr; }
    int32_t GetAttributeInt(QuellarUString*) override { return -1; }
    int32_t GetAttributeInt(const char16_t*) override { return -1; }
    int64_t GetAttributeInt64(QuellarUString*) override { return -1; }
    int64_t GetAttributeInt64(const char16_t*) override { return -1; }
    ResultCode RemoveAttribute(QuellarUString*) override { return NotImplementedStub(); }
    QuellarPtr<QuellarSmartArray>& GetAttributeNames(QuellarPtr<QuellarSmartArray>& out) override
    {
        return out = nullptr;
    }
    QuellarPtr<XMLTagInterface>& FindChild(QuellarPtr<XMLTagInterface>& out, QuellarUString*) override
    {
        // Clears the caller's pointer, so a search reports no match even when a child of that name
        // exists.
        return out = nullptr;
    }
    QuellarPtr<BidirectionalEnumeratorInterface>& EnumerateChildTags(
        QuellarPtr<BidirectionalEnumeratorInterface>& out) override
    {
        return out = nullptr;
    }
    ResultCode Load(InterfaceView*, QuellarPtr<QuellarUString>*) override { return NotImplementedStub(); }
    ResultCode Save(InterfaceView*, int32_t, int32_t) override { return NotImplementedStub(); }
    ResultCode Write(TextSinkInterface*, int32_t, int32_t) override { return NotImplementedStub(); }
    ResultCode SetCaseSensitive(int32_t) override { return NotImplementedStub(); }

private:
    // Gives an empty string for null text and also when the conversion leaves no bytes.
    static std::string Utf8(const QuellarUString* text)
    {
        QuellarPtr<QuellarString> bytes;
        if (text)
            UString::ToMultiByte(bytes, text->text(), 65001, text->length());
        return bytes ? std::string(bytes->text(), static_cast<size_t>(bytes->length())) : std::string();
    }

    // Handles each character once, so the ampersands it writes are not escaped again: a<b & c
    // becomes a&lt;b &amp; c. Apostrophes can stay, since values are printed in double quotes.
    // Bytes of multi-byte UTF-8 characters never equal these ASCII characters and pass unchanged.
    static std::string Escaped(const std::string& text)
    {
        std::string out;
        for (const char c : text) {
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
            }
        }
        return out;
    }

    std::string name_;
    // A vector of pairs rather than a map, because the printed text must follow the order of
    // setting.
    std::vector<std::pair<std::string, std::string>> attributes_;
    // Holds the references that keep the children alive; childViews_ has the same children at the
    // same indices, and Add must extend both together.
    std::vector<QuellarPtr<XMLTagInterface>> children_;
    std::vector<FakeXmlTag*> childViews_;
};

} // namespace quellar::testing
