/*
 * Turns colour and percentage texts into numbers and keeps the named colours that `color` elements
 * define. LoadElement computes a colour from an element's attributes and stores it with Define;
 * ParseColor later finds it by name, so a colour must be defined before another element refers to
 * it. In percentages 256 stands for %100. Parsing and defining record failures in the shared
 * message_, which LoadElement clears at its start and finishes at its end. PopScope takes the
 * checkpoint number that PushScope returned.
 */
#include "ui/skin/MobileSkinColorBank.h"

#include "kernel/arith/Arithmetic.h"
#include "kernel/container/Comparators.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringBuilder.h"
#include "kernel/text/StringFunctions.h"
#include "kernel/value/BoxedValues.h"
#include "services/xml/XMLInterfaces.h"

#include <algorithm>
#include <iterator>

namespace quellar {

namespace {

constexpr SkinColor kOpaqueBlack {0, 0, 0, 255};

struct BuiltInColour {
    const char16_t* name;
    uint32_t argb;
};

constexpr BuiltInColour kBuiltInColours[] = {
    {u"(transparent)", 0x00000000},
    {u"(black)", 0xFF000000},
    {u"(blue)", 0xFF0000FF},
    {u"(red)", 0xFFFF0000},
    {u"(magenta)", 0xFFFF00FF},
    {u"(green)", 0xFF00FF00},
    {u"(cyan)", 0xFF00FFFF},
    {u"(yellow)", 0xFFFFFF00},
    {u"(white)", 0xFFFFFFFF},
    {u"(gray)", 0xFF808080},
};

SkinColor FromArgb(uint32_t v)
{
    return {static_cast<int16_t>(v & 255), static_cast<int16_t>((v >> 8) & 255), static_cast<int16_t>((v >> 16) & 255),
        static_cast<int16_t>(v >> 24)};
}

// A colour entry of the bank: the four 16-bit values in one boxed 64-bit integer.
int64_t Pack(const SkinColor& c)
{
    // Each channel passes through uint16_t first, because a negative one would otherwise
    // sign-extend over the channels above it. A blue of -1 fills only bits 0 to 15, and Unpack
    // turns it back into -1.
    return static_cast<int64_t>(uint64_t {static_cast<uint16_t>(c.blue)} | uint64_t {static_cast<uint16_t>(c.green)} << 16
        | uint64_t {static_cast<uint16_t>(c.red)} << 32 | uint64_t {static_cast<uint16_t>(c.alpha)} << 48);
}

SkinColor Unpack(int64_t packed)
{
    const auto bits = static_cast<uint64_t>(packed);
    return {static_cast<int16_t>(bits & 0xFFFF), static_cast<int16_t>((bits >> 16) & 0xFFFF),
        static_cast<int16_t>((bits >> 32) & 0xFFFF), static_cast<int16_t>(bits >> 48)};
}

// Keeps the low 16 bits, so a result outside the int16_t range wraps and is not clamped: 40000
// becomes -25536.
int16_t Keep16(int64_t value)
{
    return static_cast<int16_t>(static_cast<uint16_t>(value));
}

// The hexadecimal digits from the start, as far as they go; saturates at 32 bits.
uint32_t ReadHex(const char16_t* text, int32_t length)
{
    uint64_t value = 0;
    for (int32_t i = 0; i < length; ++i) {
        const char16_t c = text[i];
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            break;
        value = std::min<uint64_t>(value * 16 + static_cast<uint64_t>(digit), 0xFFFFFFFF);
    }
    return static_cast<uint32_t>(value);
}

// An optional sign and the decimal digits after it; saturates at 32 bits.
int64_t ReadDecimal(const char16_t* text, int32_t length)
{
    int32_t i = 0;
    bool negative = false;
    if (i < length && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    int64_t value = 0;
    for (; i < length && text[i] >= u'0' && text[i] <= u'9'; ++i)
        value = std::min<int64_t>(value * 10 + (text[i] - u'0'), 0x7FFFFFFF);
    return negative ? -value : value;
}

bool Equals(const QuellarUString& text, const char16_t* literal)
{
    return UString::CompareText(text.text(), text.length(), literal, -1) == 0;
}

} // namespace

MobileSkinColorBank::MobileSkinColorBank()
    : SkinColorBankInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , colors_(Create<QuellarSmartSimpleBank>())
{
    if (const auto comparator = Create<ComparatorInterface>(QuellarUStringComparator::kPrimaryId); colors_ && comparator)
        colors_->SetKeyComparator(comparator.get());
}

MobileSkinColorBank::~MobileSkinColorBank() = default;

InterfaceView* MobileSkinColorBank::QueryInterface(InterfaceId id)
{
    if (id == SkinColorBankInterface::kId || id == kAnyInterfaceId)
        return static_cast<SkinColorBankInterface*>(this);
    return AnswerClassInfo(id);
}

// Tries `#` with hexadecimal digits, then a built-in name in parentheses, then the bank, so a
// built-in name wins over a bank entry of the same name. Null, empty or unknown text gives
// transparent black and records a message.
SkinColor* MobileSkinColorBank::ParseColor(SkinColor* out, QuellarUString* text, QuellarPtr<QuellarUString>* message)
{
    *out = {0, 0, 0, 0};
    const int32_t length = text ? text->length() : 0;
    if (length > 0 && text->text()[0] == u'#') {
        uint32_t v = ReadHex(text->text() + 1, length - 1);
        // Up to six digits after the `#` carry no alpha, so the colour is made opaque: #FF0000
        // becomes 0xFFFF0000, while #80FF0000 keeps its alpha of 0x80.
        if (length < 8)
            v |= 0xFF000000;
        *out = FromArgb(v);
    } else {
        const auto builtIn = length > 0 && text->text()[0] == u'('
            ? std::find_if(std::begin(kBuiltInColours), std::end(kBuiltInColours),
                  [text](const BuiltInColour& c) { return Equals(*text, c.name); })
            : std::end(kBuiltInColours);
        QuellarPtr<> entry;
        if (builtIn != std::end(kBuiltInColours))
            *out = FromArgb(builtIn->argb);
        else if (text && colors_ && colors_->Get(entry, text))
            *out = Unpack(QueryAs<QuellarInt64>(entry)->Get());
        else
            message_.Report("ColorNotDefined", u"Color isn't defined", u"< ", text, u">");
    }
    message_.HandOver(message);
    return out;
}

// `%50` gives 50 * 256 / 100 = 128, `%-50` gives -128, and fractions are cut off, so `%33` gives
// 84. A `%` without digits is 0 with no message; text without the `%` is 0 with one.
int32_t MobileSkinColorBank::ParsePercent(QuellarUString* text, QuellarPtr<QuellarUString>* message)
{
    int32_t percent = 0;
    if (text && text->length() > 0 && text->text()[0] == u'%')
        percent = static_cast<int32_t>(ReadDecimal(text->text() + 1, text->length() - 1) * 256 / 100);
    else
        message_.Report("PercentSyntaxError", u"Percent Syntax Error", u" <", text, u">");
    message_.HandOver(message);
    return percent;
}

// A second definition of a name fails and the first colour stays. The message is only recorded
// here, for LoadElement to finish.
ResultCode MobileSkinColorBank::Define(QuellarUString* name, const SkinColor* colour)
{
    if (!colors_ || !name)
        return Result::Failed;
    QuellarPtr<> existing;
    if (colors_->Get(existing, name)) {
        message_.Report("ColorAlreadyDefined", u"Color is already defined", u"< ", name, u">");
        return Result::Failed;
    }
    const auto entry = Create<QuellarInt64>();
    if (!entry)
        return Result::Failed;
    entry->Set(Pack(*colour));
    return colors_->Set(name, entry.get());
}

ResultCode MobileSkinColorBank::Remove(QuellarUString* name)
{
    return colors_ ? colors_->Remove(name) : Result::Failed;
}

ResultCode MobileSkinColorBank::Clear()
{
    return colors_ ? colors_->Clear() : Result::Failed;
}

int32_t MobileSkinColorBank::PushScope()
{
    return colors_ ? colors_->GetCheckpoint() : Result::Failed;
}

ResultCode MobileSkinColorBank::PopScope(int32_t scope)
{
    return colors_ ? colors_->TruncateTo(scope) : Result::Failed;
}

QuellarPtr<EnumeratorInterface>& MobileSkinColorBank::GetNames(QuellarPtr<EnumeratorInterface>& out)
{
    if (!colors_) {
        out = nullptr;
        return out;
    }
    return colors_->EnumerateKeys(out, 1);
}

// The default covers a missing attribute only. One that is present but cannot be resolved gives
// transparent black, and its message stays in message_ until LoadElement finishes.
SkinColor MobileSkinColorBank::ColourOf(XMLTagInterface& element, const char16_t* attribute, SkinColor absent)
{
    QuellarUString* text = element.GetAttribute(attribute, -1);
    if (!text)
        return absent;
    SkinColor colour;
    ParseColor(&colour, text, nullptr);
    return colour;
}

// Malformed text gives 0, not the default: a saturation of `50` without the `%` takes all colour
// out.
int32_t MobileSkinColorBank::PercentOf(XMLTagInterface& element, const char16_t* attribute, int32_t absent)
{
    QuellarUString* text = element.GetAttribute(attribute, -1);
    return text ? ParsePercent(text, nullptr) : absent;
}

SkinColor MobileSkinColorBank::Compute(XMLTagInterface& element)
{
    const SkinColor b1 = ColourOf(element, u"base", kOpaqueBlack);
    const SkinColor b2 = ColourOf(element, u"base2", b1);
    const SkinColor plus = ColourOf(element, u"plus", kOpaqueBlack);
    const SkinColor minus = ColourOf(element, u"minus", kOpaqueBlack);
    const int32_t merge = PercentOf(element, u"merge", 0);
    const int32_t saturation = PercentOf(element, u"saturation", 256);
    const int32_t contrast = PercentOf(element, u"contrast", 256);
    const int32_t brightness = PercentOf(element, u"brightness", 256);
    const int32_t alpha = PercentOf(element, u"alpha", -1);

    // Worked in 64 bits: the channels of derived colours may lie far outside 0..255.
    const int64_t w = std::clamp<int64_t>(int64_t {merge} * 256, 0, 65536);
    // w runs from 0 for the base to 65536 for base2. A merge of %50 makes it 32768, so channels 0
    // and 200 mix to 100; the clamp stops larger or negative percentages from extrapolating.
    const auto mix = [w](int16_t x1, int16_t x2) { return Keep16((w * x2 + (65536 - w) * x1) >> 16); };
    SkinColor c {mix(b1.blue, b2.blue), mix(b1.green, b2.green), mix(b1.red, b2.red), mix(b1.alpha, b2.alpha)};

    if (element.GetAttribute(u"setBrightness", -1)) {
        const int64_t t = PercentOf(element, u"setBrightness", 0);
        // The weights add up to 256, so y is the brightness on the channel scale; it is at least 1
        // because it divides below. Red 200, green 100, blue 50 have a y of 124, and a target of
        // %50 (128) turns them into 206, 103 and 51.
        const int64_t y = std::max<int64_t>((77 * c.red + 150 * c.green + 29 * c.blue) >> 8, 1);
        c.red = Keep16(c.red * t / y);
        c.green = Keep16(c.green * t / y);
        c.blue = Keep16(c.blue * t / y);
    }
    // Whether the base is a grey decides, not the merged colour.
    if (element.GetAttribute(u"setSaturation", -1) && (b1.red != b1.green || b1.red != b1.blue)) {
        const int64_t q = PercentOf(element, u"setSaturation", 0);
        // u and v measure the distance from grey, and chroma is their length. Scaling both so that
        // the length becomes q and rebuilding around y changes the saturation but roughly holds
        // the brightness: pure red (255, 0, 0) at %25 becomes 200, 63, 53.
        const int64_t u = (158 * c.red - 132 * c.green - 26 * c.blue) >> 8;
        const int64_t v = (37 * (3 * c.blue - c.red) - 73 * c.green) >> 8;
        const int64_t s = 77 * c.red + 150 * c.green + 29 * c.blue;
        const int64_t y = s >> 8;
        const int64_t chroma = IntSqrt(static_cast<int32_t>(std::min<int64_t>(u * u + v * v, 0x7FFFFFFF)));
        // The merge can produce a grey although the base is not one. It has no hue to scale, and a
        // chroma of 0 would divide by zero below.
        if (chroma < 1) {
            c.red = c.green = c.blue = Keep16(s >> 8);
        } else {
            const int64_t u2 = u * q / chroma;
            const int64_t v2 = v * q / chroma;
            c.red = Keep16((516 * u2 + 256 * y) >> 8);
            c.green = Keep16((-100 * u2 - 208 * v2 + 256 * y) >> 8);
            c.blue = Keep16((409 * v2 + 256 * y) >> 8);
        }
    }
    // Fixed before the three assignments below, since each overwrites a channel that y is computed
    // from.
    const int64_t y = (77 * c.red + 150 * c.green + 29 * c.blue) >> 8;
    // Saturation stretches the distance from y, contrast multiplies the result, and brightness,
    // plus and minus then shift it. With all attributes absent x comes back unchanged; a contrast
    // of %50 alone turns 200 into 100, and a brightness of %150 alone adds 128.
    const auto adjust = [&](int16_t x, int16_t p, int16_t m) {
        return Keep16((((x - y) * saturation + 256 * y) * contrast + (int64_t {p} + brightness - 256) * 65536
                          - int64_t {m} * 65536)
            >> 16);
    };
    c.blue = adjust(c.blue, plus.blue, minus.blue);
    c.green = adjust(c.green, plus.green, minus.green);
    c.red = adjust(c.red, plus.red, minus.red);
    // The percentage replaces the merged alpha, `%50` giving 128. The alphas of plus and minus are
    // not used.
    if (element.GetAttribute(u"alpha", -1))
        c.alpha = Keep16(alpha);
    return c;
}

ResultCode MobileSkinColorBank::LoadElement(XMLTagInterface* element, QuellarPtr<QuellarUString>* message)
{
    message_.Clear();
    ResultCode result = Result::Failed;
    QuellarPtr<QuellarUString> name;
    if (element)
        element->GetName(name);
    if (name && Equals(*name, u"color")) {
        if (QuellarUString* colourName = element->GetAttribute(u"name", -1)) {
            const SkinColor colour = Compute(*element);
            result = Define(colourName, &colour);
        } else {
            message_.Report("UndefinedParameter", u"Undefined parameter:", u" name", nullptr, u"");
        }
    }
    return message_.FinishElement(result, message);
}

} // namespace quellar
