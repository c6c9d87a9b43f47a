#pragma once

#include "services/xml/XMLInterfaces.h"

#include <cstdint>

namespace quellar {

// Interface 955: small settings records of the system's modules, each an element "record" with
// the module's name as "id", kept inside one "modulesettings" element. A record may carry a time
// window (start time and timeout in seconds) after which it is dropped.
//
// The store is shared by threads and holds its own lock; its tree is touched only under that lock.
// GetRecord hands out the live element, which only a caller that alone uses the store may change
// or read; other callers read a copy (CopyRecord) and store content through ReplaceRecordContent.
class ModuleSettingsInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 955;

    // 1 when the record exists and now lies inside its window, bounded further by a positive
    // `maxAgeSeconds`; else 0.
    virtual int32_t IsValid(const char16_t* name, int64_t maxAgeSeconds) = 0;
    // The record's element, made when missing and `create` is set; null otherwise. `created`
    // (when given) tells whether this call made it. A record whose window has passed is dropped
    // first.
    virtual QuellarPtr<XMLTagInterface>& GetRecord(QuellarPtr<XMLTagInterface>& out, const char16_t* name,
        int32_t create, uint8_t* created) = 0;
    // The window starts now and lasts `seconds`; -1 without a record.
    virtual ResultCode SetTimeout(const char16_t* name, int32_t seconds) = 0;
    // Starts the window now when it never started, and shortens a positive timeout to `seconds`.
    virtual ResultCode LimitTimeout(const char16_t* name, int32_t seconds) = 0;
    // Drops the record and its element; -1 without a record.
    virtual ResultCode Remove(const char16_t* name) = 0;
    // Adopts a "modulesettings" element (null: a new empty one) and indexes its records.
    virtual ResultCode Load(XMLTagInterface* element) = 0;
    // A copy of the element to store, its records' windows written and expired records dropped:
    // the caller's own, so it can be written out while the store changes.
    virtual QuellarPtr<XMLTagInterface>& Save(QuellarPtr<XMLTagInterface>& out) = 0;
    // As GetRecord, but a copy of the record's element: the caller's own to read and change.
    virtual QuellarPtr<XMLTagInterface>& CopyRecord(QuellarPtr<XMLTagInterface>& out, const char16_t* name,
        int32_t create, uint8_t* created) = 0;
    // The record's children become copies of `content`'s children (its attributes stay); -1
    // without a record, -13 without content.
    virtual ResultCode ReplaceRecordContent(const char16_t* name, XMLTagInterface* content) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~ModuleSettingsInterface() = default;
};

} // namespace quellar
