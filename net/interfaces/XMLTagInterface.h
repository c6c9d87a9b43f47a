/*
 * Lets network code build an XML tree and pass it on without seeing how an element is stored. A
 * caller names an element, sets its text and attributes, adds children through the inherited list
 * operations and hands the finished element to Save or Write. The interface adds no fields of its
 * own.
 */
#pragma once

// The XML element of the framework services, declared here only as far as the network layer
// writes elements; the services library owns the class.

#include "kernel/container/QuellarSmartList.h"
#include "kernel/string/QuellarString.h"

namespace quellar {

// Interface 182: an element. Its children are the list operations it begins with (690); its own
// operations follow them.
class XMLTagInterface : public QuellarSmartList {
public:
    static constexpr InterfaceId kId = 182;

    // From here on the declaration order fixes the vtable slots, and the services library that
    // owns the class has to agree with it. Inserting, removing or moving a virtual shifts the
    // slots behind it, so that calls would land in another operation.
    virtual ResultCode SetName(QuellarUString* name) = 0;
    virtual QuellarPtr<QuellarUString>& GetName(QuellarPtr<QuellarUString>& out) = 0;
    virtual ResultCode SetText(QuellarUString* text) = 0;
    virtual QuellarPtr<QuellarUString>& GetText(QuellarPtr<QuellarUString>& out) = 0;
    virtual ResultCode SetAttribute(const char16_t* name, QuellarUString* value) = 0;
    virtual ResultCode SetAttribute(QuellarUString* name, QuellarUString* value) = 0;
    virtual ResultCode SetAttributeInt(const char16_t* name, int32_t value) = 0;
    virtual ResultCode SetAttributeInt(QuellarUString* name, int32_t value) = 0;
    virtual ResultCode SetAttributeInt64(const char16_t* name, int64_t value) = 0;
    virtual ResultCode SetAttributeInt64(QuellarUString* name, int64_t value) = 0;
    // Answers a bare pointer, unlike GetName and GetText, which take the caller's QuellarPtr for
    // the result.
    virtual QuellarUString* GetAttribute(const char16_t* name, int32_t length) = 0;
    virtual QuellarUString* GetAttribute(QuellarUString* name) = 0;
    virtual int32_t GetAttributeInt(QuellarUString* name) = 0;
    virtual int32_t GetAttributeInt(const char16_t* name) = 0;
    virtual int64_t GetAttributeInt64(QuellarUString* name) = 0;
    virtual int64_t GetAttributeInt64(const char16_t* name) = 0;
    virtual ResultCode RemoveAttribute(QuellarUString* name) = 0;
    virtual QuellarPtr<>& GetAttributeNames(QuellarPtr<>& out) = 0;
    virtual QuellarPtr<XMLTagInterface>& FindChild(QuellarPtr<XMLTagInterface>& out, QuellarUString* name) = 0;
    virtual QuellarPtr<EnumeratorInterface>& EnumerateChildTags(QuellarPtr<EnumeratorInterface>& out) = 0;
    virtual ResultCode Load(InterfaceView* source, QuellarPtr<QuellarUString>* error) = 0;
    virtual ResultCode Save(InterfaceView* stream, uint32_t codePage, int32_t mode) = 0;
    virtual ResultCode Write(InterfaceView* sink, int32_t level, int32_t mode) = 0;
    virtual ResultCode SetCaseSensitive(int32_t sensitive) = 0;

protected:
    using QuellarSmartList::QuellarSmartList;
    ~XMLTagInterface() = default;
};

} // namespace quellar
