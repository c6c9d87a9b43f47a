/*
 * Keeps settings records in two places: as child elements of one XML root, which is what gets
 * saved, and in a bank indexed by name, which look-ups use. Load rebuilds the bank from a tree,
 * GetRecord and CopyRecord add missing records to both, and removal takes a record out of both.
 * Time windows live in the bank's records and reach the elements as attributes only when the tree
 * is saved or replaced. Objects dropped under the lock are parked in a Leftovers list that
 * outlives the guard, so that their destructors run after unlocking.
 */
#include "services/settings/QuellarModuleSettingsManager.h"

#include "kernel/container/Comparators.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"

#include <algorithm>
#include <new>

namespace quellar {

// One module's record: its name, its element inside the root, and its window.
class ModuleSettingsRecord final
    : public ObjectBase
    , public InternalObjectInterface {
public:
    ModuleSettingsRecord(UStringPtr name, QuellarPtr<XMLTagInterface> element, QuellarPtr<> stored)
        : InternalObjectInterface(ownRefBlock())
        , name(std::move(name))
        , element(std::move(element))
        , stored(std::move(stored))
    {
    }

    void Destroy() override { DestroyObject(this); }
    // Hands out the InternalObjectInterface base for both ids; it is the view the bank is given,
    // and Find and SaveLocked cast back to the record through it.
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == InternalObjectInterface::kId || id == kAnyInterfaceId ? static_cast<InternalObjectInterface*>(this)
                                                                           : nullptr;
    }

    const UStringPtr name;
    const QuellarPtr<XMLTagInterface> element;
    // The view by which the root holds the element, which removal matches by identity.
    const QuellarPtr<> stored;
    // Unset: -1.
    WallClockMs time = -1;
    // In seconds, while time is in milliseconds. Only a positive value limits the record: 0 and
    // negative values mean that it does not expire.
    int32_t timeout = -1;
};

namespace {

// t <= now <= t + seconds x 1000, the end saturating: times and timeouts come from documents.
bool InsideWindow(WallClockMs now, WallClockMs start, int64_t seconds)
{
    if (now < start)
        return false;
    int64_t length = 0;
    int64_t end = 0;
    // Callers pass positive seconds, so overflow means an end too far off to represent, and the
    // window counts as open. With start 5000 and 2 seconds the end is 7000: 7000 is still inside,
    // 7001 is not.
    if (__builtin_mul_overflow(seconds, int64_t { 1000 }, &length) || __builtin_add_overflow(start, length, &end))
        return true;
    return now <= end;
}

// A copy that shares nothing changeable with the element: elements and texts are new, and only
// the immutable strings are shared.
QuellarPtr<XMLTagInterface> CopyOf(XMLTagInterface& element)
{
    QuellarPtr<> copy;
    return QueryAs<XMLTagInterface>(element.Clone(copy, 0));
}

UStringPtr StringOf(const char16_t* text)
{
    UStringPtr string;
    if (text)
        UString::FromLiteral(string, text);
    return string;
}

} // namespace

QuellarModuleSettingsManager::QuellarModuleSettingsManager()
    : ModuleSettingsInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , clock_(Create<SystemDateTimeInterface>())
    , root_(Create<XMLTagInterface>())
    , records_(Create<BankInterface>())
{
    // Each call builds a new key string, so the bank has to match names through the string
    // comparator. IsComplete must hold before other methods run, as they use the clock, root and
    // bank unchecked.
    if (records_) {
        const auto byName = Create<ComparatorInterface>(QuellarUStringComparator::kPrimaryId);
        records_->SetKeyComparator(byName.get());
    }
}

InterfaceView* QuellarModuleSettingsManager::QueryInterface(InterfaceId id)
{
    if (id == ModuleSettingsInterface::kId || id == kAnyInterfaceId)
        return static_cast<ModuleSettingsInterface*>(this);
    return AnswerClassInfo(id);
}

WallClockMs QuellarModuleSettingsManager::Now() const
{
    return clock_->ToWallClock(nullptr);
}

// Call under the lock. The result carries no reference: it is good only until the record leaves
// the bank or the lock is released. Windows are not checked here, so expired records are found
// too.
ModuleSettingsRecord* QuellarModuleSettingsManager::Find(QuellarUString* name)
{
    if (!name)
        return nullptr;
    QuellarPtr<> found;
    records_->Get(found, name);
    // The bank keeps the record alive.
    return static_cast<ModuleSettingsRecord*>(static_cast<InternalObjectInterface*>(found.get()));
}

ResultCode QuellarModuleSettingsManager::RemoveLocked(ModuleSettingsRecord& record, Leftovers& leftovers)
{
    // Both references are taken first: the bank may hold the last one to the record, whose name
    // and stored view are still read below.
    leftovers.emplace_back(static_cast<InternalObjectInterface*>(&record));
    leftovers.push_back(record.stored);
    records_->Remove(record.name.get());
    return root_->RemoveAll(record.stored.get(), nullptr);
}

int32_t QuellarModuleSettingsManager::IsValid(const char16_t* name, int64_t maxAgeSeconds)
{
    const UStringPtr key = StringOf(name);
    ObjectLock guard(lock());
    const ModuleSettingsRecord* record = Find(key.get());
    if (!record)
        return 0;
    // The smaller positive limit wins: a maximum age of 60 with a timeout of 30 gives 30, and 0
    // with 30 also gives 30. With neither positive the record is valid at any age. An expired
    // record is only reported here, not removed.
    int64_t length = maxAgeSeconds;
    if (record->timeout > 0)
        length = length <= 0 ? record->timeout : std::min<int64_t>(length, record->timeout);
    if (length > 0 && !InsideWindow(Now(), record->time, length))
        return 0;
    return 1;
}

ModuleSettingsRecord* QuellarModuleSettingsManager::FindOrCreateLocked(QuellarUString& name, int32_t create,
    uint8_t* created, Leftovers& leftovers)
{
    ModuleSettingsRecord* record = Find(&name);
    // An expired record goes even when create is 0; with create set, a fresh one without a timeout
    // takes its place.
    if (record && record->timeout > 0 && !InsideWindow(Now(), record->time, record->timeout)) {
        RemoveLocked(*record, leftovers);
        record = nullptr;
    }
    if (record || !create)
        return record;
    const auto element = Create<XMLTagInterface>();
    UStringPtr tagName;
    if (!element || !UString::FromLiteral(tagName, u"record") || element->SetName(tagName.get()) < 0
        || element->SetAttribute(u"id", &name) < 0)
        return nullptr;
    // The same pointer serves as element and stored view, since it is also what root_->Add
    // receives below; removal by identity depends on that.
    auto* made = new (std::nothrow) ModuleSettingsRecord(UStringPtr(&name), element, element);
    if (!made)
        return nullptr;
    const QuellarPtr<InternalObjectInterface> held(made);
    if (records_->Set(&name, held.get()) < 0)
        return nullptr;
    // The bank entry is undone when the root refuses the element, as a record known only to the
    // bank would not be saved.
    if (root_->Add(element.get()) < 0) {
        records_->Remove(&name);
        leftovers.push_back(held);
        return nullptr;
    }
    if (created)
        *created = 1;
    return made;
}

QuellarPtr<XMLTagInterface> QuellarModuleSettingsManager::RecordElement(const char16_t* name, int32_t create,
    uint8_t* created, bool copy)
{
    // Cleared first so that a null name or a failed look-up reports 0 as well; FindOrCreateLocked
    // only sets it to 1.
    if (created)
        *created = 0;
    const UStringPtr key = StringOf(name);
    if (!key)
        return nullptr;
    Leftovers leftovers;
    QuellarPtr<XMLTagInterface> element;
    {
        ObjectLock guard(lock());
        if (const ModuleSettingsRecord* record = FindOrCreateLocked(*key, create, created, leftovers))
            element = copy ? CopyOf(*record->element) : record->element;
    }
    return element;
}

QuellarPtr<XMLTagInterface>& QuellarModuleSettingsManager::GetRecord(QuellarPtr<XMLTagInterface>& out,
    const char16_t* name, int32_t create, uint8_t* created)
{
    out = nullptr;
    out = RecordElement(name, create, created, false);
    return out;
}

QuellarPtr<XMLTagInterface>& QuellarModuleSettingsManager::CopyRecord(QuellarPtr<XMLTagInterface>& out,
    const char16_t* name, int32_t create, uint8_t* created)
{
    out = nullptr;
    out = RecordElement(name, create, created, true);
    return out;
}

ResultCode QuellarModuleSettingsManager::SetTimeout(const char16_t* name, int32_t seconds)
{
    const UStringPtr key = StringOf(name);
    ObjectLock guard(lock());
    ModuleSettingsRecord* record = Find(key.get());
    if (!record)
        return Result::Failed;
    record->time = Now();
    // Zero or less turns expiry off, as the stored timeout counts only when positive.
    record->timeout = seconds;
    return Result::Ok;
}

ResultCode QuellarModuleSettingsManager::LimitTimeout(const char16_t* name, int32_t seconds)
{
    const UStringPtr key = StringOf(name);
    ObjectLock guard(lock());
    ModuleSettingsRecord* record = Find(key.get());
    if (!record)
        return Result::Failed;
    if (record->time == -1)
        record->time = Now();
    // A limit of 30 cuts a timeout of 100 to 30 and leaves one of 20 alone; a record with no
    // timeout takes the limit as it is.
    record->timeout = record->timeout > 0 ? std::min(seconds, record->timeout) : seconds;
    return Result::Ok;
}

ResultCode QuellarModuleSettingsManager::Remove(const char16_t* name)
{
    const UStringPtr key = StringOf(name);
    // The order of declaration matters: the guard is destroyed before leftovers, so the record and
    // its element are released unlocked.
    Leftovers leftovers;
    ObjectLock guard(lock());
    ModuleSettingsRecord* record = Find(key.get());
    if (!record)
        return Result::Failed;
    return RemoveLocked(*record, leftovers);
}

ResultCode QuellarModuleSettingsManager::Load(XMLTagInterface* element)
{
    QuellarPtr<XMLTagInterface> root(element);
    if (!root)
        root = Create<XMLTagInterface>();
    Leftovers leftovers;
    ObjectLock guard(lock());
    SaveLocked(leftovers);
    // Without a new root the old tree and its remaining records stay in use.
    if (!root)
        return Result::Failed;
    leftovers.push_back(root_);
    root_ = root;
    QuellarPtr<EnumeratorInterface> values;
    // Keeps the old records alive past Clear, which could otherwise run their destructors under
    // the lock.
    if (records_->EnumerateValues(values, 0)) {
        while (values->MoveNext()) {
            InterfaceView* value = nullptr;
            leftovers.emplace_back(values->Current(value));
        }
    }
    values = nullptr;
    records_->Clear();

    const WallClockMs now = Now();
    QuellarPtr<BidirectionalEnumeratorInterface> children;
    if (!root_->EnumerateChildTags(children))
        return Result::Ok;
    while (children->MoveNext()) {
        InterfaceView* stored = nullptr;
        children->Current(stored);
        const auto child = QueryAs<XMLTagInterface>(stored);
        UStringPtr childName;
        // Children with another name or without an id get no record but stay in the root, so Save
        // still copies them out.
        if (!child || !child->GetName(childName)
            || UString::CompareText(childName->text(), childName->length(), u"record", 6) != 0)
            continue;
        const UStringPtr id(child->GetAttribute(u"id", -1));
        if (!id)
            continue;
        auto* made = new (std::nothrow) ModuleSettingsRecord(id, child, QuellarPtr<>(stored));
        if (!made)
            continue;
        const QuellarPtr<InternalObjectInterface> record(made);
        const QuellarUString* time = child->GetAttribute(u"time", -1);
        const QuellarUString* timeout = child->GetAttribute(u"timeout", -1);
        // Both attributes are needed; with one missing the record keeps -1 for both and does not
        // expire.
        if (time && timeout) {
            made->time = UString::ParseInt64(time->text(), nullptr, nullptr);
            made->timeout = UString::ParseInt(timeout->text(), nullptr, nullptr);
        }
        if (made->timeout > 0 && !InsideWindow(now, made->time, made->timeout)) {
            leftovers.emplace_back(stored);
            root_->RemoveAll(stored, nullptr);
            leftovers.push_back(record);
            continue;
        }
        records_->Set(id.get(), record.get());
    }
    // The local pointer is declared after the guard and would be destroyed before unlocking, so
    // leftovers takes a reference that lasts longer.
    leftovers.push_back(children);
    children = nullptr;
    return Result::Ok;
}

void QuellarModuleSettingsManager::SaveLocked(Leftovers& leftovers)
{
    // A root created by the constructor or by Load has no name until this point.
    UStringPtr rootName;
    if (UString::FromLiteral(rootName, u"modulesettings"))
        root_->SetName(rootName.get());
    const WallClockMs now = Now();
    std::vector<ModuleSettingsRecord*> expired;
    QuellarPtr<EnumeratorInterface> values;
    if (records_->EnumerateValues(values, 0)) {
        while (values->MoveNext()) {
            InterfaceView* value = nullptr;
            auto* record = static_cast<ModuleSettingsRecord*>(static_cast<InternalObjectInterface*>(values->Current(value)));
            if (!record || record->timeout <= 0)
                continue;
            record->element->SetAttributeInt64(u"time", record->time);
            record->element->SetAttributeInt(u"timeout", record->timeout);
            if (!InsideWindow(now, record->time, record->timeout)) {
                // Held past the walk, which ends before the bank changes.
                leftovers.emplace_back(value);
                expired.push_back(record);
            }
        }
    }
    leftovers.push_back(values);
    // The raw pointers are still valid because leftovers holds a reference to each of these
    // records.
    for (ModuleSettingsRecord* record : expired)
        RemoveLocked(*record, leftovers);
}

QuellarPtr<XMLTagInterface>& QuellarModuleSettingsManager::Save(QuellarPtr<XMLTagInterface>& out)
{
    out = nullptr;
    Leftovers leftovers;
    QuellarPtr<XMLTagInterface> copy;
    {
        ObjectLock guard(lock());
        SaveLocked(leftovers);
        copy = CopyOf(*root_);
    }
    out = std::move(copy);
    return out;
}

ResultCode QuellarModuleSettingsManager::ReplaceRecordContent(const char16_t* name, XMLTagInterface* content)
{
    if (!content)
        return Result::InvalidArgument;
    const UStringPtr key = StringOf(name);
    // The content is the caller's: copied before the lock, so the tree shares nothing with it.
    const QuellarPtr<XMLTagInterface> copy = CopyOf(*content);
    // The copy and its enumerator are made before the record is touched, so a failure in either
    // leaves the old content in place.
    if (!copy)
        return Result::Failed;
    QuellarPtr<EnumeratorInterface> children;
    copy->GetEnumerator(children, 1);
    if (!children)
        return Result::Failed;
    Leftovers leftovers;
    ObjectLock guard(lock());
    ModuleSettingsRecord* record = Find(key.get());
    if (!record)
        return Result::Failed;
    QuellarPtr<EnumeratorInterface> old;
    // The old children are held so that Clear does not release their last references under the
    // lock.
    if (record->element->GetEnumerator(old, 1)) {
        while (old->MoveNext()) {
            InterfaceView* child = nullptr;
            leftovers.emplace_back(old->Current(child));
        }
    }
    leftovers.push_back(old);
    const ResultCode cleared = record->element->Clear();
    if (cleared < 0)
        return cleared;
    return record->element->AddAll(children.get());
}

} // namespace quellar
