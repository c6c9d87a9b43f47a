#pragma once

#include "kernel/object/QuellarPtr.h"
#include "kernel/string/QuellarString.h"

namespace quellar {

// The first error message of a skin bank's run. Only the first is kept: once a reference has
// failed, every hand-over reports it until the element being read ends.
class SkinBankMessage {
public:
    void Clear() { message_ = nullptr; }

    // Sets the message unless one is set: the translated text of `key` (else `fallback`), then
    // `opening`, the text and `closing`.
    void Report(const char* key, const char16_t* fallback, const char16_t* opening, const QuellarUString* text,
        const char16_t* closing);
    // Takes a message another bank handed over (null for none), unless one is set.
    void Adopt(const QuellarPtr<QuellarUString>& message);
    // Sets the message whether or not one is set.
    void Replace(const QuellarPtr<QuellarUString>& message) { message_ = message; }
    const QuellarPtr<QuellarUString>& message() const { return message_; }
    // Puts the current message (null when none) into a given slot.
    void HandOver(QuellarPtr<QuellarUString>* slot) const;
    // Ends an element: a message makes it fail and goes to the slot, a failure without one puts
    // the general loading failure there; the message is cleared either way.
    ResultCode FinishElement(ResultCode result, QuellarPtr<QuellarUString>* slot);

private:
    QuellarPtr<QuellarUString> message_;
};

} // namespace quellar
