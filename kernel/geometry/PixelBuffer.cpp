/*
 * Computes row addresses for images stored in either vertical direction, and wraps byte fills,
 * comparisons and copies. Both row helpers read direction from signs: one rewrites them for a
 * top-down walk, the other resolves them into an offset. The kernel variants go through the
 * process's services object and fail without one.
 */
#include "kernel/geometry/PixelBuffer.h"

#include "kernel/services/QuellarServices.h"

#include <cstring>

namespace quellar {

namespace {

int64_t Magnitude(int32_t v)
{
    // Widened before negating, so the smallest int32_t has a magnitude too.
    return v < 0 ? -static_cast<int64_t>(v) : v;
}

SystemInterface* SystemView()
{
    QuellarServices* services = ProcessServices();
    return services ? static_cast<SystemInterface*>(services) : nullptr;
}

} // namespace

uint8_t* NormalizeRowOrder(uint8_t* firstRow, int32_t* stride, int32_t* rows)
{
    if (*rows >= 0)
        return firstRow;
    const int32_t originalStride = *stride;
    *rows = -*rows;
    *stride = -originalStride;
    // Rows -4 with stride 16 become 4 and -16, and the result lies 48 bytes on.
    return firstRow + static_cast<ptrdiff_t>(*rows - 1) * originalStride;
}

int64_t RowOffset(int32_t stride, int32_t row, int32_t height)
{
    const int negatives = (stride < 0) + (row < 0) + (height < 0);
    // Stride -16, row 1, height 4 gives (4 - 1 - 1) * 16 = 32; two negatives cancel out.
    if (negatives % 2 == 1)
        return (Magnitude(height) - Magnitude(row) - 1) * Magnitude(stride);
    return Magnitude(row) * Magnitude(stride);
}

uint8_t* FillPattern32(void* destination, int32_t bytes, uint32_t pattern)
{
    const uint8_t groupBytes[4] = { static_cast<uint8_t>(pattern), static_cast<uint8_t>(pattern >> 8),
        static_cast<uint8_t>(pattern >> 16), static_cast<uint8_t>(pattern >> 24) };
    // Sixteen groups per step, which the compiler turns into wide stores.
    uint8_t block[64];
    for (size_t i = 0; i < sizeof block; ++i)
        block[i] = groupBytes[i % 4];
    auto* out = static_cast<uint8_t*>(destination);
    int32_t groups = bytes / 4;
    for (; groups >= 16; groups -= 16, out += 64)
        std::memcpy(out, block, 64);
    for (; groups > 0; --groups, out += 4)
        std::memcpy(out, groupBytes, 4);
    // A negative count skips both loops and must stop here too: its remainder could become a huge
    // size_t.
    if (bytes > 0)
        std::memcpy(out, groupBytes, static_cast<size_t>(bytes % 4));
    return out;
}

int32_t CompareBytes(const void* a, const void* b, int32_t n)
{
    if (n < 1)
        return 0;
    const int result = std::memcmp(a, b, static_cast<size_t>(n));
    // memcmp promises only a sign, so the result is reduced to 1, 0 or -1.
    return (result > 0) - (result < 0);
}

void* MemCopy(void* destination, const void* source, size_t n)
{
    return std::memcpy(destination, source, n);
}

void* MemMove(void* destination, const void* source, size_t n)
{
    return std::memmove(destination, source, n);
}

int32_t KernelMemMove(void* destination, const void* source, int64_t n)
{
    SystemInterface* system = SystemView();
    return system ? system->MoveMemory(destination, source, n) : Result::Failed;
}

int32_t KernelMemFill(void* destination, int64_t n, uint32_t value)
{
    SystemInterface* system = SystemView();
    return system ? system->FillMemory(destination, n, value) : Result::Failed;
}

} // namespace quellar
