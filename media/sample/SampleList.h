#pragma once

#include "kernel/memory/QuellarMemBlock.h"
#include "kernel/object/QuellarPtr.h"
#include "media/sample/AlignedSampleBuffer.h"

namespace quellar {

// An ordered list of sample pointers. The list does not count references: whoever puts a sample
// in owns one reference and hands it to the list.
class SampleList {
public:
    SampleList() { storage_.Init(0, QuellarMemBlock::kExactFirst); }
    SampleList(const SampleList&) = delete;
    SampleList& operator=(const SampleList&) = delete;

    int32_t Count() const { return storage_.size() / kEntry; }
    PooledMediaSample* At(int32_t index) const
    {
        PooledMediaSample* sample = nullptr;
        __builtin_memcpy(&sample, storage_.data() + index * kEntry, kEntry);
        return sample;
    }
    void SetAt(int32_t index, PooledMediaSample* sample)
    {
        __builtin_memcpy(storage_.data() + index * kEntry, &sample, kEntry);
    }
    // False when the list could not grow; it is unchanged then.
    bool Append(PooledMediaSample* sample) { return storage_.Append(&sample, kEntry); }
    bool Prepend(PooledMediaSample* sample) { return storage_.Insert(0, kEntry, &sample); }
    void RemoveAt(int32_t index) { storage_.Erase(index * kEntry, kEntry); }
    void Empty() { storage_.Resize(0); }

private:
    static constexpr int32_t kEntry = static_cast<int32_t>(sizeof(PooledMediaSample*));

    QuellarMemBlock storage_;
};

// Samples and a type that an operation removed under its object's lock. Declared before the lock
// guard, it releases them after the lock is given up.
class DeferredRelease {
public:
    DeferredRelease() = default;
    ~DeferredRelease()
    {
        for (int32_t i = 0; i < samples_.Count(); ++i)
            DropReference(samples_.At(i));
    }
    DeferredRelease(const DeferredRelease&) = delete;
    DeferredRelease& operator=(const DeferredRelease&) = delete;

    // Takes over the caller's reference. Should the list not grow, the sample is released at
    // once: leaking it would be worse than a release under the lock.
    void Add(PooledMediaSample* sample)
    {
        if (!samples_.Append(sample))
            DropReference(sample);
    }

    QuellarPtr<MediaFormatInterface> type;

private:
    SampleList samples_;
};

} // namespace quellar
