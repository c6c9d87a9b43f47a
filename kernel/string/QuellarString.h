#pragma once

#include "kernel/object/KernelInterfaces.h"

namespace quellar {

// The view of an immutable string object: besides the two words of every view it carries the
// text pointer and the length, so readers need no call to reach the text. The text never
// changes, may contain 0 units, and is always followed by one 0 unit. The object answers its own
// id, 26 (value) and 1 with this same view, and has no class-information view.
template<class Unit, InterfaceId Id>
class StringObjectView : public ValueInterface {
public:
    static constexpr InterfaceId kId = Id;
    using UnitType = Unit;

    const Unit* text() const { return text_; }
    int32_t length() const { return length_; }

protected:
    StringObjectView(RefBlock* block, const Unit* text, int32_t length)
        : ValueInterface(block)
        , text_(text)
        , length_(length)
    {
    }
    ~StringObjectView() = default;

private:
    const Unit* text_;
    int32_t length_;
};

// 8-bit text (UTF-8 or another code page): file formats, wire texts, class names.
class QuellarString : public StringObjectView<char, 118> {
protected:
    using StringObjectView::StringObjectView;
    ~QuellarString() = default;
};

// UTF-16 text: the ordinary kind.
class QuellarUString : public StringObjectView<char16_t, 119> {
protected:
    using StringObjectView::StringObjectView;
    ~QuellarUString() = default;
};

static_assert(sizeof(QuellarUString) == 32);

} // namespace quellar
