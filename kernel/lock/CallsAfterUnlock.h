#pragma once

#include <functional>

namespace quellar {

// Calls out of a component that must wait until the calling thread has let go of the component's
// locks. A component opens a scope outside its locks around an operation that reaches code which
// may call out (its controls, its listeners); a call made through Run inside any scope of the
// thread waits, in order, until the thread's outermost scope ends, and runs at once outside every
// scope. A call that runs may open scopes of its own; what it defers runs in the same pass.
class CallsAfterUnlock {
public:
    CallsAfterUnlock();
    ~CallsAfterUnlock();
    CallsAfterUnlock(const CallsAfterUnlock&) = delete;
    CallsAfterUnlock& operator=(const CallsAfterUnlock&) = delete;

    // True when the call ran at once, false when it waits for the outermost scope.
    static bool Run(std::function<void()> call);
};

} // namespace quellar
