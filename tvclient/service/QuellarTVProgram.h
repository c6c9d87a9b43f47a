#pragma once

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/memory/QuellarMemBlock.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "tvclient/service/ServiceInterfaces.h"

namespace quellar {

// One programme while its day collects them; packing the day drops it.
class TVProgramEntry final
    : public LockableObjectBase
    , public InterfaceView {
public:
    TVProgramEntry(int64_t start, int64_t finish, UStringPtr title);

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    const int64_t start;
    const int64_t finish;
    // Never null.
    const UStringPtr title;
};

// One guide day (558). Collected entries are packed into two blocks: a table with the offset of
// each entry and the entries back to back, each {int64 start, int64 finish, UTF-16 title with
// its terminating zero} padded to a multiple of 8 bytes. Packed days are read-only, so any thread
// may read them.
class QuellarTVProgramDay final
    : public LockableObjectBase
    , public TVProgramDayInterface
    , public ClassInfoView<"QuellarTVProgramDay", TVProgramDayInterface::kId> {
public:
    QuellarTVProgramDay();
    // A day opened by the programme starting at `firstStart`.
    explicit QuellarTVProgramDay(int64_t firstStart);
    bool IsComplete() const { return pending_ != nullptr; }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    int64_t GetFirstStart() override { return firstStart_; }
    int64_t GetDayBase() override { return dayBase_; }
    int32_t GetCount() override;
    ResultCode GetEntry(int32_t index, int64_t* start, int64_t* finish, UStringPtr* title) override;
    ResultCode AddEntry(int64_t start, int64_t finish, QuellarUString* title) override;
    ResultCode Pack() override;

    // Appends an entry made elsewhere; ignored once packed.
    void AddPending(TVProgramEntry* entry);

    // The bytes the packed entries take together.
    int32_t GetPackedSize() const { return entryData_.size(); }

    // The bytes an entry with a title of `titleLength` units takes when packed.
    static int32_t PackedSize(int32_t titleLength) { return (2 * titleLength + 25) / 8 * 8; }

private:
    int64_t firstStart_ = 0;
    int64_t dayBase_ = 0;
    // One 32-bit offset into entryData_ per packed entry.
    QuellarMemBlock entryTable_;
    QuellarMemBlock entryData_;
    // Null once packed.
    QuellarPtr<QuellarSmartArray> pending_;
};

// One channel's programme guide (557): its days in order.
class QuellarTVProgram final
    : public LockableObjectBase
    , public TVProgramInterface
    , public ClassInfoView<"QuellarTVProgram", TVProgramInterface::kId> {
public:
    QuellarTVProgram();
    bool IsComplete() const { return days_ != nullptr; }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode AddDay(TVProgramDayInterface* day) override;
    ResultCode ParseXML(XMLTagInterface* guide) override;
    QuellarPtr<QuellarSmartArray>& GetDays(QuellarPtr<QuellarSmartArray>& out) override;

private:
    QuellarPtr<QuellarSmartArray> days_;
};

} // namespace quellar
