// The receiver of a hand-over, fed what a peer sends.
//
// Input: records of four bytes, a tag, a UTF-16 unit (little-endian) and a count: the message is
// received count + 1 times, so that a text past the 32,768-unit limit takes a few hundred bytes
// rather than the hundred kilobytes that would raise libFuzzer's input length for every run. Every
// text the receiver hands out holds no 0 unit, at most 32,768 units, and only units that arrived
// in order; a text is handed out exactly when a 0 unit arrives.

#include "platform/linux/host/HandOver.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using namespace quellar::host;

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    HandOverReceiver receiver;
    // Every unit sent since the last 0, in order: a text must be a subsequence of it.
    std::u16string sent;
    for (size_t at = 0; at + 4 <= size; at += 4) {
        const uint32_t tag = data[at];
        const auto unit = static_cast<char16_t>(data[at + 1] | data[at + 2] << 8);
        for (int copy = 0; copy <= data[at + 3]; ++copy) {
            const auto text = receiver.Take(tag, unit);
            Check(text.has_value() == (unit == 0));
            if (!text) {
                sent += unit;
                continue;
            }
            Check(text->size() <= HandOverReceiver::kLongestText);
            Check(text->find(char16_t(0)) == std::u16string::npos);
            size_t next = 0;
            for (const char16_t kept : *text) {
                next = sent.find(kept, next);
                Check(next != std::u16string::npos);
                ++next;
            }
            sent.clear();
        }
    }
    return 0;
}
