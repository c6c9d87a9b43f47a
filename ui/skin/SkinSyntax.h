#pragma once

#include "kernel/container/QuellarSmartBank.h"
#include "kernel/geometry/Geometry.h"
#include "kernel/string/QuellarString.h"
#include "kernel/text/StringFunctions.h"
#include "kernel/control/ControlInterfaces.h"

#include <cstdint>
#include <string_view>

namespace quellar {

// The value syntax of skin attributes: positions, sizes, conditions and parameter references.
// Numbers are read as the number service reads them; scaling is in 1/256 units (256 = 1.0) and
// rounds halves away from zero.
namespace SkinSyntax {

// A define that refers to itself would expand forever; replacements past this many per text are
// left as written.
constexpr int32_t kMaxReplacements = 64;

// The whole text (spaces around it aside) as one number.
bool ParseNumber(std::u16string_view text, int32_t& out);
// value x scale / 256, rounding halves away from zero.
int32_t Scale(int32_t value, int32_t scale);
// The scale a scale2 mode stands for: 1 the written size, 2 the power-of-two scale of the skin
// scale, anything else the skin scale itself.
int32_t ScaleForMode(int32_t scale2, int32_t skinScale);

// "TL(x,y)" and its kin, with the explicit fractions "XX(x,y)(px,py)". The offsets are scaled by
// `scale`. False (and an all-zero anchor) when the text does not follow the syntax.
bool ParsePosition(std::u16string_view text, int32_t scale, ControlAnchor& out);
// "width,height", both scaled. False (and {0, 0}) without a comma or with a part that is no number.
bool ParseSize(std::u16string_view text, int32_t scale, Size& out);

// True for "true", false for "false", otherwise whether `defines` holds the name; a leading "!"
// inverts the answer and no text gives `fallback`.
bool EvaluateCondition(const QuellarUString* text, bool fallback, BankInterface* defines);

// Replaces "%name%" (and first "$name$" when dollarForm is set) by the define's value, and
// "%name[i]%" by its i-th comma-separated item. A pass for one delimiter ends at the first name
// without a define. Null stays null.
UStringPtr& ExpandParameters(UStringPtr& out, const QuellarUString* text, bool dollarForm, BankInterface* defines);

} // namespace SkinSyntax

} // namespace quellar
