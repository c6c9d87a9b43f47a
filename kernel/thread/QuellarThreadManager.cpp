/*
 * Keeps a table of keys and text pointers in two packed memory blocks, where the same word offset
 * in both makes one entry. Additions and removals change both blocks under one hold of the
 * object's lock, so the key block alone gives the entry count. Lookups scan from the front.
 * Waiting for an empty table polls that count and sleeps with the lock released, since Unregister
 * needs it.
 */
#include "kernel/thread/QuellarThreadManager.h"

#include "os/OsEvent.h"

#include <cstring>

namespace quellar {

namespace {

constexpr int32_t kPollMs = 10;
constexpr int32_t kWord = static_cast<int32_t>(sizeof(void*));

// T must be pointer-sized to fill its slot; copying the bytes avoids relying on the block's
// alignment.
template<class T>
T WordAt(const QuellarMemBlock& block, int32_t index)
{
    T word;
    std::memcpy(&word, block.data() + index * kWord, sizeof word);
    return word;
}

template<class T>
void SetWordAt(QuellarMemBlock& block, int32_t index, T word)
{
    std::memcpy(block.data() + index * kWord, &word, sizeof word);
}

} // namespace

QuellarThreadManagerObject::QuellarThreadManagerObject()
    : QuellarThreadManager(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
    keys_.Init(0, QuellarMemBlock::kExactFirst);
    values_.Init(0, QuellarMemBlock::kExactFirst);
}

InterfaceView* QuellarThreadManagerObject::QueryInterface(InterfaceId id)
{
    if (id == QuellarThreadManager::kId || id == kAnyInterfaceId)
        return static_cast<QuellarThreadManager*>(this);
    return AnswerClassInfo(id);
}

ResultCode QuellarThreadManagerObject::Register(void* key)
{
    ObjectLock guard(lock());
    const char* noValue = nullptr;
    if (!keys_.Append(&key, kWord))
        return Result::Failed;
    if (!values_.Append(&noValue, kWord)) {
        // Takes the key out again when its value has no room; otherwise the blocks would differ in
        // length and later keys would pair with the wrong values.
        keys_.Resize(keys_.size() - kWord);
        return Result::Failed;
    }
    return Result::Ok;
}

ResultCode QuellarThreadManagerObject::SetValue(void* key, const char* value)
{
    ObjectLock guard(lock());
    const int32_t index = IndexOf(key);
    if (index < 0)
        return Result::Failed;
    // Stores the pointer, not the characters: the text must stay valid while CountNamed can still
    // read it.
    SetWordAt(values_, index, value);
    return Result::Ok;
}

ResultCode QuellarThreadManagerObject::Unregister(void* key)
{
    ObjectLock guard(lock());
    const int32_t index = IndexOf(key);
    if (index < 0)
        return Result::Failed;
    keys_.Erase(index * kWord, kWord);
    values_.Erase(index * kWord, kWord);
    return Result::Ok;
}

ResultCode QuellarThreadManagerObject::WaitAll()
{
    for (;;) {
        {
            ObjectLock guard(lock());
            if (CountLocked() == 0)
                return Result::Ok;
        }
        os::SleepMs(kPollMs);
    }
}

ResultCode QuellarThreadManagerObject::Sync()
{
    ObjectLock guard(lock());
    return Result::Ok;
}

int32_t QuellarThreadManagerObject::Count()
{
    ObjectLock guard(lock());
    return CountLocked();
}

int32_t QuellarThreadManagerObject::CountNamed(const char* name)
{
    ObjectLock guard(lock());
    int32_t named = 0;
    for (int32_t i = 0; i < CountLocked(); ++i) {
        const char* value = WordAt<const char*>(values_, i);
        named += value && name && std::strcmp(value, name) == 0;
    }
    return named;
}

int32_t QuellarThreadManagerObject::IndexOf(void* key) const
{
    for (int32_t i = 0; i < CountLocked(); ++i) {
        if (WordAt<void*>(keys_, i) == key)
            return i;
    }
    return -1;
}

int32_t QuellarThreadManagerObject::CountLocked() const
{
    // The size is in bytes: with 8-byte pointers, 24 bytes make 3 entries.
    return keys_.size() / kWord;
}

} // namespace quellar
