#pragma once

// The functions between QUELLAR_TARGET_BEGIN("isa") and QUELLAR_TARGET_END are compiled for an
// instruction set beyond the build's baseline; their callers pick them at run time by what the
// processor has, so nothing else in the file may use that set.

#define QUELLAR_TARGET_TEXT(...) #__VA_ARGS__

#if defined(__clang__)
#define QUELLAR_TARGET_BEGIN(isa) \
    _Pragma(QUELLAR_TARGET_TEXT(clang attribute push(__attribute__((target(isa))), apply_to = function)))
#define QUELLAR_TARGET_END _Pragma("clang attribute pop")
#else
#define QUELLAR_TARGET_BEGIN(isa) _Pragma("GCC push_options") _Pragma(QUELLAR_TARGET_TEXT(GCC target(isa)))
#define QUELLAR_TARGET_END _Pragma("GCC pop_options")
#endif
