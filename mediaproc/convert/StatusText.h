#pragma once

#include "kernel/object/QuellarPtr.h"
#include "kernel/text/StringBuilder.h"

namespace quellar {

// Pieces of the status texts of the converter stages, which name what they wrap.

// The object's status text (interface 314): false when it has no such view.
bool AppendStatusText(QuellarUStringBuilder& text, InterfaceView* object);
// The object's status text when it has one of at least one character: false otherwise.
bool AppendNonEmptyStatusText(QuellarUStringBuilder& text, InterfaceView* object);
// The object's class name, or `fallback` when it has no class information.
void AppendClassName(QuellarUStringBuilder& text, InterfaceView* object, const char* fallback);

// A wrapped stage: its class name ("Unknown Converter" without class information), then its
// status text in brackets when it has a non-empty one.
void AppendWrappedStage(QuellarUStringBuilder& text, InterfaceView* stage);

} // namespace quellar
