/*
 * Turns the XML programme guide into a list of days, each holding its entries in two flat memory
 * blocks. ParseXML collects the usable entries, opens a new day whenever the local day number
 * rises, and swaps the finished list in under the lock. A day gathers entries as objects first;
 * Pack then copies them into the blocks that GetCount and GetEntry read, so entries must be added
 * before Pack and can be read only after it.
 */
#include "tvclient/service/QuellarTVProgram.h"

#include "kernel/clock/DateTimeInterface.h"
#include "kernel/services/Create.h"
#include "services/url/UrlText.h"
#include "tvclient/service/DecimalText.h"
#include "tvclient/service/XmlChildren.h"

#include <cstring>
#include <string_view>

namespace quellar {

namespace {

// A guide day starts at 05:00 local time.
constexpr int64_t kDayStartMs = 5 * 3600 * 1000;
constexpr int64_t kDayMs = 24 * 3600 * 1000;
// A packed entry starts with its start and finish, 8 bytes each, and the title follows.
constexpr int32_t kHeaderBytes = 16;

// Local time less UTC, taken once for a whole guide.
int64_t LocalOffsetMs()
{
    const auto calendar = Create<SystemDateTimeInterface>();
    if (!calendar)
        return 0;
    // The same instant is written once as UTC and once as local time, and the difference is the
    // offset: two hours ahead gives 7,200,000. Without a calendar or a conversion the offset is 0
    // and days begin at 05:00 UTC.
    const WallClockMs now = calendar->ToWallClock(nullptr);
    DateTimeParts parts {};
    calendar->FromWallClock(now, &parts);
    if (calendar->ConvertZone(&parts, 1) < 0)
        return 0;
    return calendar->ToWallClock(&parts) - now;
}

// An attribute's value as a 64-bit decimal number; 0 when it is not one.
int64_t DecimalAttribute(QuellarUString* value)
{
    return ParseDecimal(TextOf(value)).value_or(0);
}

} // namespace

// A null title becomes an empty text, so a title still null afterwards means that the text could
// not be made; the callers check for that.
TVProgramEntry::TVProgramEntry(int64_t start, int64_t finish, UStringPtr title)
    : InterfaceView(ownRefBlock())
    , start(start)
    , finish(finish)
    , title(title ? std::move(title) : MakeUString(u""))
{
}

InterfaceView* TVProgramEntry::QueryInterface(InterfaceId id)
{
    return id == kAnyInterfaceId ? static_cast<InterfaceView*>(this) : nullptr;
}

QuellarTVProgramDay::QuellarTVProgramDay()
    : TVProgramDayInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , pending_(Create<QuellarSmartArray>())
{
}

QuellarTVProgramDay::QuellarTVProgramDay(int64_t firstStart)
    : QuellarTVProgramDay()
{
    // This is the start of the day's first entry, not 05:00 itself, so dayBase_ lies five hours
    // before that entry.
    firstStart_ = firstStart;
    dayBase_ = firstStart - kDayStartMs;
}

InterfaceView* QuellarTVProgramDay::QueryInterface(InterfaceId id)
{
    if (id == TVProgramDayInterface::kId || id == kAnyInterfaceId)
        return static_cast<TVProgramDayInterface*>(this);
    return AnswerClassInfo(id);
}

int32_t QuellarTVProgramDay::GetCount()
{
    // The table holds one 4-byte offset for each packed entry; pending ones are not counted.
    return entryTable_.size() / static_cast<int32_t>(sizeof(uint32_t));
}

// Answers EndOfEnumeration past the last entry, so a caller can count up from 0 until it appears.
// Outputs passed as null are skipped.
ResultCode QuellarTVProgramDay::GetEntry(int32_t index, int64_t* start, int64_t* finish, UStringPtr* title)
{
    if (index < 0 || index >= GetCount())
        return Result::EndOfEnumeration;
    // The table and the entries are plain bytes, so the numbers are copied out, which needs no
    // alignment.
    uint32_t offset = 0;
    std::memcpy(&offset, entryTable_.data() + index * sizeof(uint32_t), sizeof offset);
    const uint8_t* entry = entryData_.data() + offset;
    if (start)
        std::memcpy(start, entry, sizeof(int64_t));
    if (finish)
        std::memcpy(finish, entry + sizeof(int64_t), sizeof(int64_t));
    if (title) {
        // The title is read up to its first zero character, which Pack has to leave room for.
        const auto* text = reinterpret_cast<const char16_t*>(entry + kHeaderBytes);
        *title = MakeUString(std::u16string_view(text));
    }
    return Result::Ok;
}

ResultCode QuellarTVProgramDay::AddEntry(int64_t start, int64_t finish, QuellarUString* title)
{
    auto* made = new (std::nothrow) TVProgramEntry(start, finish, UStringPtr(title));
    QuellarPtr<> entry(made);
    // The entry itself is tested first, because after a failed allocation `made` is null and must
    // not be followed.
    if (!entry || !made->title)
        return Result::Failed;
    AddPending(made);
    return Result::Ok;
}

void QuellarTVProgramDay::AddPending(TVProgramEntry* entry)
{
    if (pending_)
        pending_->Add(entry);
}

// Works in two passes, the first adding up the sizes and the second writing. Both must use
// PackedSize, or the writes would run past the block. A second call finds no pending list and does
// nothing.
ResultCode QuellarTVProgramDay::Pack()
{
    if (!pending_)
        return Result::Ok;
    const int32_t count = pending_->Count();
    InterfaceView* const* entries = pending_->GetBuffer();
    int64_t dataBytes = 0;
    for (int32_t i = 0; i < count; ++i)
        dataBytes += PackedSize(static_cast<TVProgramEntry*>(entries[i])->title->length());
    // The sum is kept in 64 bits because Init takes a 32-bit size. On failure both blocks are
    // freed, so no table is left without its data, and the pending entries stay.
    if (dataBytes > INT32_MAX || !entryTable_.Init(count * static_cast<int32_t>(sizeof(uint32_t)), 0)
        || !entryData_.Init(static_cast<int32_t>(dataBytes), 0)) {
        entryTable_.Free();
        entryData_.Free();
        return Result::Failed;
    }
    uint32_t offset = 0;
    // A title of four characters fills bytes 16 to 23 of its entry, and its terminating zero
    // follows at byte 24.
    for (int32_t i = 0; i < count; ++i) {
        const auto* entry = static_cast<TVProgramEntry*>(entries[i]);
        uint8_t* at = entryData_.data() + offset;
        std::memcpy(at, &entry->start, sizeof(int64_t));
        std::memcpy(at + sizeof(int64_t), &entry->finish, sizeof(int64_t));
        // Init zero-filled the block, so the terminating zero and the padding are in place.
        std::memcpy(at + kHeaderBytes, entry->title->text(), entry->title->length() * sizeof(char16_t));
        std::memcpy(entryTable_.data() + i * sizeof(uint32_t), &offset, sizeof offset);
        offset += static_cast<uint32_t>(PackedSize(entry->title->length()));
    }
    QuellarPtr<QuellarSmartArray> dropped = std::move(pending_);
    return Result::Ok;
}

QuellarTVProgram::QuellarTVProgram()
    : TVProgramInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , days_(Create<QuellarSmartArray>())
{
}

InterfaceView* QuellarTVProgram::QueryInterface(InterfaceId id)
{
    if (id == TVProgramInterface::kId || id == kAnyInterfaceId)
        return static_cast<TVProgramInterface*>(this);
    return AnswerClassInfo(id);
}

ResultCode QuellarTVProgram::AddDay(TVProgramDayInterface* day)
{
    ObjectLock guard(lock());
    return days_->Add(day);
}

// Hands out the list itself, not a copy, so a later AddDay shows in it while a later ParseXML does
// not.
QuellarPtr<QuellarSmartArray>& QuellarTVProgram::GetDays(QuellarPtr<QuellarSmartArray>& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    out = days_;
    return out;
}

// Fails without touching the current guide when there is no tag or no new list. A guide without
// usable entries succeeds and leaves an empty list.
ResultCode QuellarTVProgram::ParseXML(XMLTagInterface* guide)
{
    if (!guide)
        return Result::Failed;
    // A new list: whoever holds the list or days of an earlier guide keeps them as they were.
    QuellarPtr<QuellarSmartArray> days = Create<QuellarSmartArray>();
    if (!days)
        return Result::Failed;

    QuellarPtr<QuellarSmartArray> kept = Create<QuellarSmartArray>();
    if (kept) {
        ForEachChildNamed(*guide, u"tvprogram", [&](XMLTagInterface& child) {
            QuellarUString* startText = child.GetAttribute(u"start", -1);
            QuellarUString* finishText = child.GetAttribute(u"finish", -1);
            QuellarUString* title = child.GetAttribute(u"title", -1);
            if (!startText || !finishText || !title)
                return true;
            const int64_t start = DecimalAttribute(startText);
            const int64_t finish = DecimalAttribute(finishText);
            // Text that is no number reads as 0, so a bad start fails the first test and a bad
            // finish the second, being less than any positive start. An entry of zero length is
            // kept.
            if (start <= 0 || finish < start)
                return true;
            auto* made = new (std::nothrow) TVProgramEntry(start, finish, UStringPtr(title));
            QuellarPtr<> entry(made);
            if (entry && made->title)
                kept->Add(entry.get());
            return true;
        });
    }

    const int64_t offset = kept && kept->Count() > 0 ? LocalOffsetMs() : 0;
    int64_t lastDayIndex = -1;
    QuellarPtr<TVProgramDayInterface> day;
    // A bare pointer to the object that `day` owns; the two must change together.
    QuellarTVProgramDay* current = nullptr;
    const auto closeDay = [&] {
        if (!current)
            return;
        current->Pack();
        days->Add(day.get());
    };
    const int32_t count = kept ? kept->Count() : 0;
    InterfaceView* const* entries = kept ? kept->GetBuffer() : nullptr;
    for (int32_t i = 0; i < count; ++i) {
        auto* entry = static_cast<TVProgramEntry*>(entries[i]);
        // Start is positive here, so the sum cannot overflow for any offset of a time zone.
        const int64_t dayIndex = (entry->start - kDayStartMs + offset) / kDayMs;
        // With the 05:00 start, an entry at 04:30 local time still belongs to the day before and
        // one at 05:30 opens a new day. An entry with a smaller day number joins the current day,
        // so an unsorted guide does not reopen earlier days. A missing day is tried again at the
        // next entry.
        if (dayIndex > lastDayIndex || !current) {
            if (dayIndex > lastDayIndex)
                lastDayIndex = dayIndex;
            // The finished day is packed and listed before `current` moves on to the new one.
            closeDay();
            current = new (std::nothrow) QuellarTVProgramDay(entry->start);
            day = QuellarPtr<TVProgramDayInterface>(current);
            if (!day || !current->IsComplete()) {
                // Cleared so that closeDay does not add a day that could not be built; the entry
                // at hand is dropped.
                current = nullptr;
                day = nullptr;
                continue;
            }
        }
        current->AddPending(entry);
    }
    // The loop closes a day only when another begins, so the last one is closed here.
    closeDay();

    // Only the swap needs the lock, since the new list was built privately; the old one is
    // released after the lock ends.
    QuellarPtr<QuellarSmartArray> previous;
    {
        ObjectLock guard(lock());
        previous = std::move(days_);
        days_ = std::move(days);
    }
    return Result::Ok;
}

} // namespace quellar
