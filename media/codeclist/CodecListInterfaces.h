#pragma once

#include "kernel/object/QuellarPtr.h"
#include "kernel/string/QuellarString.h"

namespace quellar {

class XMLTagInterface;

// Interface 515: one entry of a codec list, fixed at construction.
class CodecListEntryInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 515;

    // Copies the 16 bytes of the GUID to out and returns out.
    virtual uint8_t* GetGuid(uint8_t* out) = 0;
    virtual QuellarPtr<QuellarUString>& GetName(QuellarPtr<QuellarUString>& out) = 0;
    // First character in the lowest byte; 0 when none.
    virtual uint32_t GetFourCC() = 0;
    virtual QuellarPtr<QuellarUString>& GetFilterLink(QuellarPtr<QuellarUString>& out) = 0;
    virtual QuellarPtr<QuellarUString>& GetSiteLink(QuellarPtr<QuellarUString>& out) = 0;
    // -1 when the document gave none.
    virtual int32_t GetVersion() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~CodecListEntryInterface() = default;
};

// Interface 514: decoders and filters named by the media subtype they handle.
class CodecListInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 514;
    // The codec list class (516) answers its own id on this view.
    static constexpr bool IsAliasId(InterfaceId id) { return id == 516; }

    // The entry for a media type's subtype or a GUID object. A lookup that finds nothing gives
    // a new "Unknown Decoder" entry; out stays null only before a document was parsed.
    virtual QuellarPtr<CodecListEntryInterface>& Find(QuellarPtr<CodecListEntryInterface>& out,
        InterfaceView* key) = 0;
    // Builds the table from a document's root element; -1 for a null root, or when an entry has
    // neither a GUID nor a code (the entries before it stay).
    virtual ResultCode Parse(XMLTagInterface* root) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~CodecListInterface() = default;
};

} // namespace quellar
