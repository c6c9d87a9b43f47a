/*
 * Produces pseudo-random numbers and strings from one 32-bit state that Seed sets and Next
 * advances. NextBelow and RandomString draw through Next, so the same state yields the same
 * results for the same calls. The object's lock guards the state, and RandomString holds it across
 * all its draws.
 */
#include "kernel/value/QuellarRandom.h"

#include "kernel/arith/Arithmetic.h"
#include "kernel/memory/MemoryStatusRecord.h"
#include "kernel/services/Create.h"
#include "kernel/string/StringConstructorInterface.h"
#include "os/Clocks.h"

#include <algorithm>
#include <string>

namespace quellar {

namespace {

constexpr char16_t kDefaultAlphabet[] = u"1234567890QWERTYUIOPASDFGHJKLZXCVBNMqwertyuiopasdfghjklzxcvbnm";
constexpr int64_t kLargeClock = int64_t{1} << 31;

} // namespace

QuellarRandomObject::QuellarRandomObject()
    : QuellarRandom(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* QuellarRandomObject::QueryInterface(InterfaceId id)
{
    if (id == QuellarRandom::kId || id == kAnyInterfaceId)
        return static_cast<QuellarRandom*>(this);
    return AnswerClassInfo(id);
}

ResultCode QuellarRandomObject::Seed()
{
    uint64_t sum = 0;
    if (QuellarServices* kernel = services()) {
        const int64_t time = kernel->GetTime();
        // A time of 2^31 or more is divided first: 5,000,000,000 adds 5,000,000.
        sum += static_cast<uint64_t>(time >= kLargeClock ? time / 1000 : time);
        MemoryStatusRecord banks{};
        kernel->GetMemoryStatus(banks, 0);
        for (int32_t word : {0, 2, 6, 8})
            sum += banks.words[word];
    }
    // What the wall-clock service reports as "now"; it reads the same clock.
    sum += static_cast<uint64_t>(os::WallClockNowMs());

    ObjectLock guard(lock());
    // Only the low 32 bits of the sum survive. The inputs are gathered before the lock is taken,
    // so it covers just this store.
    state_ = static_cast<uint32_t>(sum);
    return Result::Ok;
}

int32_t QuellarRandomObject::Next()
{
    ObjectLock guard(lock());
    // Unsigned arithmetic wraps modulo 2^32, which the sequence relies on. Bits 16 to 30 form the
    // draw, 0 to 32767: state 0 becomes 2,531,011 and yields 38.
    state_ = state_ * 214'013u + 2'531'011u;
    return static_cast<int32_t>((state_ >> 16) & 0x7FFF);
}

int32_t QuellarRandomObject::NextBelow(int32_t n)
{
    const auto r = static_cast<int32_t>(MulDiv(Next(), n, 32'768));
    // Keeps the result a valid index from 0 to n - 1; an n of 0 gives 0.
    return std::max(std::min(r, n - 1), 0);
}

QuellarPtr<QuellarUString>& QuellarRandomObject::RandomString(QuellarPtr<QuellarUString>& out, int32_t length,
    const char16_t* alphabet)
{
    out = nullptr;
    if (length < 0)
        return out;
    if (!alphabet)
        alphabet = kDefaultAlphabet;
    const auto choices = static_cast<int32_t>(std::char_traits<char16_t>::length(alphabet));
    std::u16string text(static_cast<size_t>(length), u'\0');
    {
        // One run of consecutive draws: other users wait until the string is complete.
        ObjectLock guard(lock());
        // Next takes the same lock again inside this scope, so the lock must let its holder
        // re-enter.
        for (char16_t& unit : text)
            unit = alphabet[NextBelow(choices)];
    }
    if (auto factory = Create<StringConstructorInterface>())
        factory->FromText16(out, text.data(), length);
    return out;
}

uint32_t QuellarRandomObject::state()
{
    ObjectLock guard(lock());
    return state_;
}

} // namespace quellar
