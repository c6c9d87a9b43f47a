/*
 * Turns a playback time into a file position through a two-level index: a main table with one
 * entry per chunk, and chunks that are loaded on demand. SetIndexTable comes first and makes an
 * empty slot for each chunk. Lookup then either answers from a loaded chunk or returns 1 with the
 * place of the one it lacks; the caller reads that record, hands it to AddIndexChunk and asks
 * again.
 */
#include "net/xstream/QuellarMediaXSeeking.h"

#include "net/xstream/XStreamFormat.h"

#include <algorithm>
#include <limits>

namespace quellar {

QuellarMediaXSeeking::QuellarMediaXSeeking()
    : XSeekingInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* QuellarMediaXSeeking::QueryInterface(InterfaceId id)
{
    if (id == XSeekingInterface::kId || id == kAnyInterfaceId)
        return static_cast<XSeekingInterface*>(this);
    return AnswerClassInfo(id);
}

Ticks QuellarMediaXSeeking::GetDuration()
{
    ObjectLock guard(lock());
    return duration_;
}

ResultCode QuellarMediaXSeeking::SetEndTime(Ticks time)
{
    ObjectLock guard(lock());
    endTime_ = time;
    return Result::Ok;
}

Ticks QuellarMediaXSeeking::GetEndTime()
{
    ObjectLock guard(lock());
    return endTime_;
}

std::vector<QuellarMediaXSeeking::Entry> QuellarMediaXSeeking::ReadEntries(const uint8_t* at, int32_t count)
{
    std::vector<Entry> entries;
    entries.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i, at += XStreamLayout::IndexEntrySize)
        entries.push_back({int64_t(LoadLE64(at)), int32_t(LoadLE32(at + 8)), int32_t(LoadLE32(at + 12))});
    return entries;
}

ResultCode QuellarMediaXSeeking::SetIndexTable(const uint8_t* record, int32_t size)
{
    ObjectLock guard(lock());
    // The old index goes first, so a null or short record leaves no index and an unknown duration,
    // yet returns Ok.
    duration_ = -1;
    main_.clear();
    chunks_.clear();
    if (!record || size < XStreamLayout::IndexEntriesOffset)
        return Result::Ok;
    duration_ = Ticks(LoadLE64(record + 32));
    const int32_t room = (size - XStreamLayout::IndexEntriesOffset) / XStreamLayout::IndexEntrySize;
    // The comparison is unsigned, so a huge stored count is cut to the room in the record instead
    // of turning negative.
    const int32_t count = int32_t(std::min<uint32_t>(LoadLE32(record + 40),
        uint32_t(std::min(room, XStreamLayout::IndexMaxEntries))));
    main_ = ReadEntries(record + XStreamLayout::IndexEntriesOffset, count);
    chunks_.resize(main_.size());
    return Result::Ok;
}

ResultCode QuellarMediaXSeeking::AddIndexChunk(const uint8_t* record, int32_t size)
{
    if (!record)
        return Result::Failed;
    if (size < XStreamLayout::ChunkEntriesOffset)
        return 1;
    ObjectLock guard(lock());
    const uint32_t k = LoadLE32(record + 36);
    // A slot is filled once: a repeated chunk, or a number beyond the main table, returns 1 and
    // changes nothing.
    if (k >= chunks_.size() || chunks_[k])
        return 1;
    const int32_t room = (size - XStreamLayout::ChunkEntriesOffset) / XStreamLayout::IndexEntrySize;
    const int32_t count = int32_t(std::min<uint32_t>(LoadLE32(record + 32),
        uint32_t(std::min(room, XStreamLayout::ChunkMaxEntries))));
    chunks_[k] = ReadEntries(record + XStreamLayout::ChunkEntriesOffset, count);
    return Result::Ok;
}

ResultCode QuellarMediaXSeeking::NeedChunk(size_t index, int64_t* position, int32_t* size) const
{
    *position = main_[index].position;
    *size = main_[index].word;
    return 1;
}

ResultCode QuellarMediaXSeeking::Lookup(Ticks time, int32_t direction, int64_t* position, int32_t* size, Ticks* found)
{
    const int64_t ms = std::clamp<int64_t>(time / 10'000, std::numeric_limits<int32_t>::min(),
        std::numeric_limits<int32_t>::max());
    ObjectLock guard(lock());
    if (main_.empty())
        return Result::Failed;
    size_t j = 0;
    // Picks the last chunk starting at or before the time; a time before the first chunk stays
    // with chunk 0.
    while (j + 1 < main_.size() && main_[j + 1].ms <= ms)
        ++j;
    if (!chunks_[j])
        return NeedChunk(j, position, size);
    const std::vector<Entry>& chunk = *chunks_[j];
    if (chunk.empty())
        return Result::Failed;
    const Entry* entry = nullptr;
    // With entries at 0, 1100 and 2200 ms and a time of 15'000'000 ticks (1500 ms), direction 0
    // finds 1100 and direction 1 finds 2200. Forward means strictly later; backward accepts an
    // equal time and falls back to the first entry.
    if (direction <= 0) {
        entry = &chunk.front();
        for (const Entry& e : chunk)
            if (e.ms <= ms)
                entry = &e;
    } else {
        for (const Entry& e : chunk)
            if (e.ms > ms) {
                entry = &e;
                break;
            }
        // The next later entry may open the following chunk, which may itself have to be loaded
        // first. Past the end of the index the last entry is used.
        if (!entry && j + 1 < main_.size()) {
            if (!chunks_[j + 1])
                return NeedChunk(j + 1, position, size);
            if (chunks_[j + 1]->empty())
                return Result::Failed;
            entry = &chunks_[j + 1]->front();
        }
        if (!entry)
            entry = &chunk.back();
    }
    *position = entry->position;
    *size = entry->word;
    *found = Ticks(entry->ms) * 10'000;
    return Result::Ok;
}

} // namespace quellar
