/*
 * Declares a resolver that tells known subtypes from unknown ones and looks up codec descriptions.
 * Two interfaces work on the same state: callers ask through RenderingResolverInterface, and
 * whoever finds an answer reports it through ResolverResultInterface, which raises the flag that
 * GetResult returns. The usual round is to give the known subtypes, call Resolve, fetch the
 * unknown ones, and call Reset before starting again. Codec lookups find nothing until a codec
 * list has been loaded.
 */
#pragma once

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/string/QuellarString.h"
#include "media/codeclist/CodecListInterfaces.h"
#include "media/types/MediaOpsInterface.h"

namespace quellar {

// Interface 596 (593 on the same view): whether any offered media type has a known subtype, and
// the codec names of subtypes from the codec list document.
class RenderingResolverInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 596;
    static constexpr bool IsAliasId(InterfaceId id) { return id == 593; }
    // Resolve's answers.
    static constexpr int32_t kKnown = 16;
    static constexpr int32_t kNotKnown = 18;

    // `types` holds media type objects.
    virtual int32_t Resolve(QuellarSmartArray* types) = 0;                                                 // 2
    // Forgets the known and unknown subtypes, the result and the flag, but keeps the codec list.
    virtual ResultCode Reset() = 0;                                                                         // 3
    virtual ResultCode SetKnownSubtypes(QuellarSmartArray* subtypes) = 0;                                   // 4
    // The resolved flag; the result object too when out is given.
    virtual int32_t GetResult(QuellarPtr<>* out) = 0;                                                      // 5
    virtual QuellarPtr<QuellarSmartArray>& GetUnknownSubtypes(QuellarPtr<QuellarSmartArray>& out) = 0;    // 6
    virtual QuellarPtr<QuellarUString>& DescribeCodec(QuellarPtr<QuellarUString>& out, const Guid* subtype) = 0; // 7
    virtual QuellarPtr<CodecListEntryInterface>& GetCodecEntry(QuellarPtr<CodecListEntryInterface>& out,
        const Guid* subtype) = 0;                                                                           // 8
    virtual ResultCode LoadCodecList(const QuellarUString* url) = 0;                                        // 9

protected:
    using InterfaceView::InterfaceView;
    ~RenderingResolverInterface() = default;
};

// Interface 594: where whoever resolves the unknown subtypes leaves the result.
class ResolverResultInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 594;

    // QuellarRenderingResolver ignores the word and answers kNotKnown.
    virtual int32_t SetResult(int32_t word, InterfaceView* object) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~ResolverResultInterface() = default;
};

class QuellarRenderingResolver final
    : public LockableObjectBase
    , public RenderingResolverInterface
    , public ResolverResultInterface
    , public ClassInfoView<"QuellarRenderingResolver", RenderingResolverInterface::kId> {
public:
    QuellarRenderingResolver();

    // Must hold before Resolve is given types, because the constructor's creations can come out
    // null and Resolve uses ops_ without a null test.
    bool IsComplete() const { return known_ && ops_ && comparator_; }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    int32_t Resolve(QuellarSmartArray* types) override;
    ResultCode Reset() override;
    ResultCode SetKnownSubtypes(QuellarSmartArray* subtypes) override;
    int32_t GetResult(QuellarPtr<>* out) override;
    QuellarPtr<QuellarSmartArray>& GetUnknownSubtypes(QuellarPtr<QuellarSmartArray>& out) override;
    QuellarPtr<QuellarUString>& DescribeCodec(QuellarPtr<QuellarUString>& out, const Guid* subtype) override;
    QuellarPtr<CodecListEntryInterface>& GetCodecEntry(QuellarPtr<CodecListEntryInterface>& out,
        const Guid* subtype) override;
    ResultCode LoadCodecList(const QuellarUString* url) override;

    int32_t SetResult(int32_t word, InterfaceView* object) override;

private:
    // Null makes Resolve answer kKnown for any list; an empty array makes no subtype known.
    QuellarPtr<QuellarSmartArray> known_;
    // Created at the first unknown subtype, so it is null until then and again after Reset.
    QuellarPtr<QuellarSmartArray> unknown_;
    QuellarPtr<MediaOpsInterface> ops_;
    QuellarPtr<ComparatorInterface> comparator_;
    // Set by an unknown subtype as well as by SetResult, so it can be true while result_ is null.
    bool resolved_ = false;
    QuellarPtr<> result_;
    // Null until a codec list has loaded; a later load replaces it whole.
    QuellarPtr<CodecListInterface> codecList_;
};

} // namespace quellar
