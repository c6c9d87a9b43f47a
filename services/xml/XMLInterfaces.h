#pragma once

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/container/QuellarSmartList.h"
#include "kernel/string/QuellarString.h"
#include "services/text/TextStreamInterfaces.h"

#include <cstdint>

namespace quellar {

// Element levels a document may nest. The reader recurses once per level and documents arrive
// from the network, so a deeper document is refused rather than allowed to exhaust the stack.
constexpr int32_t kXmlMaxDepth = 256;

// Write modes of XMLTagInterface::Save and Write.
namespace XmlWriteMode {
constexpr int32_t kDefault = 0;
// Text children go out as they are, without escaping.
constexpr int32_t kRawText = 1;
// Attribute lists stay on the element's line however long.
constexpr int32_t kOneLine = 2;
} // namespace XmlWriteMode

// Interface 180: one run of character data.
class XMLTextInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 180;

    // Null allowed; 0.
    virtual ResultCode SetText(QuellarUString* text) = 0;
    // Null when unset.
    virtual QuellarPtr<QuellarUString>& GetText(QuellarPtr<QuellarUString>& out) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~XMLTextInterface() = default;
};

// Interface 181: the first view of an element, its children read and edited as a list (690).
class XMLNodeInterface : public QuellarSmartList {
public:
    static constexpr InterfaceId kId = 181;

protected:
    using QuellarSmartList::QuellarSmartList;
    ~XMLNodeInterface() = default;
};

// Interface 182: an element. It carries Clone and the list operations of its children exactly as
// the first view does, so it can be used as the list directly; its own operations follow them.
// Attribute getters hand out the value without a new reference: the element keeps it alive.
class XMLTagInterface : public QuellarSmartList {
public:
    static constexpr InterfaceId kId = 182;

    virtual ResultCode SetName(QuellarUString* name) = 0;
    virtual QuellarPtr<QuellarUString>& GetName(QuellarPtr<QuellarUString>& out) = 0;
    // Through the first text child: a new one is appended when there is none; null removes it.
    virtual ResultCode SetText(QuellarUString* text) = 0;
    // The first text child's text only; null without one.
    virtual QuellarPtr<QuellarUString>& GetText(QuellarPtr<QuellarUString>& out) = 0;
    // 4 when the name was present (its position kept), 5 when appended, -13 for a null value.
    virtual ResultCode SetAttribute(const char16_t* name, QuellarUString* value) = 0;
    virtual ResultCode SetAttribute(QuellarUString* name, QuellarUString* value) = 0;
    virtual ResultCode SetAttributeInt(const char16_t* name, int32_t value) = 0;
    virtual ResultCode SetAttributeInt(QuellarUString* name, int32_t value) = 0;
    virtual ResultCode SetAttributeInt64(const char16_t* name, int64_t value) = 0;
    virtual ResultCode SetAttributeInt64(QuellarUString* name, int64_t value) = 0;
    // length -1: up to the terminating 0.
    virtual QuellarUString* GetAttribute(const char16_t* name, int32_t length) = 0;
    virtual QuellarUString* GetAttribute(QuellarUString* name) = 0;
    // Integers in the kernel's text form ("0x" hexadecimal, a leading 0 octal); -1 when absent.
    virtual int32_t GetAttributeInt(QuellarUString* name) = 0;
    virtual int32_t GetAttributeInt(const char16_t* name) = 0;
    virtual int64_t GetAttributeInt64(QuellarUString* name) = 0;
    virtual int64_t GetAttributeInt64(const char16_t* name) = 0;
    // -13 when the name is null or absent.
    virtual ResultCode RemoveAttribute(QuellarUString* name) = 0;
    // The names array itself: changing it changes the element.
    virtual QuellarPtr<QuellarSmartArray>& GetAttributeNames(QuellarPtr<QuellarSmartArray>& out) = 0;
    // The first element child of that name under this element's comparator; null for an empty name.
    virtual QuellarPtr<XMLTagInterface>& FindChild(QuellarPtr<XMLTagInterface>& out, QuellarUString* name) = 0;
    // Walks the element children only, stepping over texts.
    virtual QuellarPtr<BidirectionalEnumeratorInterface>& EnumerateChildTags(
        QuellarPtr<BidirectionalEnumeratorInterface>& out) = 0;
    // Reads a whole document from a read stream into this element. 0; -13 "Source is NULL"; -1
    // "Unknown XML parse error" (what was read stays); or the character source's code-page result.
    virtual ResultCode Load(InterfaceView* source, QuellarPtr<QuellarUString>* error) = 0;
    // Writes this element as a document: byte-order mark, declaration, then as Write. Code page
    // -1 is UTF-16 little-endian.
    virtual ResultCode Save(InterfaceView* stream, int32_t codePage, int32_t mode) = 0;
    // Writes this element without declaration at an indentation level; -13 for a null sink.
    virtual ResultCode Write(TextSinkInterface* sink, int32_t level, int32_t mode) = 0;
    // Zero: attribute and child names match ignoring ASCII case from now on.
    virtual ResultCode SetCaseSensitive(int32_t sensitive) = 0;

protected:
    using QuellarSmartList::QuellarSmartList;
    ~XMLTagInterface() = default;
};

// 1 when the attribute is exactly "true", 0 for any other text, `defaultValue` when absent.
int32_t GetBoolAttribute(XMLTagInterface* element, const char16_t* name, int32_t defaultValue);

} // namespace quellar
