#pragma once

#include "kernel/container/QuellarSmartBank.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/value/BoxedValues.h"
#include "media/codeclist/CodecListInterfaces.h"
#include "media/types/MediaGuid.h"
#include "media/types/MediaOpsInterface.h"

#include <vector>

namespace quellar {

class StringNumberInterface;

// A codec list entry: a display name, a GUID (given, or made from a four-character code), a
// version and two links, which are plain texts that nothing here fetches or opens.
class CodecListEntry final
    : public ObjectBase
    , public CodecListEntryInterface {
public:
    struct Fields {
        QuellarPtr<QuellarUString> name;
        QuellarPtr<QuellarUString> filterLink;
        QuellarPtr<QuellarUString> siteLink;
        uint32_t fourcc = 0;
        Guid guid {};
        int32_t version = -1;
    };

    // Null without memory.
    static CodecListEntry* Make(Fields fields);

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    uint8_t* GetGuid(uint8_t* out) override;
    QuellarPtr<QuellarUString>& GetName(QuellarPtr<QuellarUString>& out) override;
    uint32_t GetFourCC() override { return fields_.fourcc; }
    QuellarPtr<QuellarUString>& GetFilterLink(QuellarPtr<QuellarUString>& out) override;
    QuellarPtr<QuellarUString>& GetSiteLink(QuellarPtr<QuellarUString>& out) override;
    int32_t GetVersion() override { return fields_.version; }

private:
    explicit CodecListEntry(Fields fields);

    const Fields fields_;
};

// The codec list document (516): VIDEOFILTER and AUDIOFILTER elements in a table keyed by GUID.
// Lookups by a FOURCC subtype upper-case its code, so only upper-case codes in the document match
// those subtypes. Both operations hold the object's lock; Parse replaces the whole table.
class QuellarMediaCodecListXML final
    : public LockableObjectBase
    , public CodecListInterface
    , public ClassInfoView<"QuellarMediaCodecListXML", 516> {
public:
    QuellarMediaCodecListXML();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    QuellarPtr<CodecListEntryInterface>& Find(QuellarPtr<CodecListEntryInterface>& out, InterfaceView* key) override;
    ResultCode Parse(XMLTagInterface* root) override;

private:
    // A new GUID object holding guid; null without one.
    static QuellarPtr<QuellarGUID> GuidObject(const Guid& guid);
    // One VIDEOFILTER or AUDIOFILTER element into `entries`; -1 when it has no usable key. An
    // entry it replaces goes to `displaced`, to be released after the lock.
    ResultCode AddEntry(XMLTagInterface& element, BankInterface& entries, StringNumberInterface* numbers,
        QuellarGUID& parser, std::vector<QuellarPtr<>>& displaced);

    QuellarPtr<BankInterface> entries_;
    QuellarPtr<QuellarUString> listName_;
    QuellarPtr<MediaOpsInterface> mediaOps_;
};

} // namespace quellar
