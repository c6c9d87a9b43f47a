/*
 * Parses an XML document into a tree of elements and texts below a root element the caller
 * supplies. Load reads the source into memory, then Parse lets ParseElement and ParseStartTag call
 * each other down the nesting. They see the text through one current character: Refill fills the
 * look-ahead buffer, NextChar folds white space and comments out of it, and Matches,
 * CollectPlainRun and ReadValue build on both. Start has to run before them, and StartBlockMode
 * has to settle the code page before text beyond a declaration is decoded. Names, values and
 * nested elements are placed in or kept by one arena shared by the whole document.
 */
#include "services/xml/XMLReader.h"

#include "kernel/services/Create.h"
#include "kernel/stream/StreamInterfaces.h"
#include "kernel/text/CodePage.h"
#include "kernel/text/StringFunctions.h"
#include "services/xml/QuellarXMLTag.h"
#include "services/xml/QuellarXMLText.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include <emmintrin.h>

namespace quellar {

namespace {

constexpr char16_t kParseError[] = u"Unknown XML parse error";
constexpr char16_t kNullSource[] = u"Source is NULL";

struct Entity {
    std::u16string_view text;
    char16_t character;
};

// The text after an ampersand and what it stands for, tried in this order. Non-breaking spaces
// read as plain spaces: the writer escapes spaces with them only to keep runs from folding.
constexpr Entity kEntities[] = {
    { u"lt;", u'<' },
    { u"gt;", u'>' },
    { u"quot;", u'"' },
    { u"apos;", u'\'' },
    { u"amp;", u'&' },
    { u"#160;", u' ' },
    { u"nbsp;", u' ' },
    { u"#13;", u'\r' },
    { u"#10;", u'\n' },
    { u"#9;", u'\t' },
};

bool IsWhite(char16_t unit)
{
    // The no-break space 0xA0 is not in this set, so a literal one survives as it is, while the
    // reference "&#160;" becomes a plain space through kEntities.
    return unit == 0x09 || unit == 0x0A || unit == 0x0D || unit == 0x20 || unit == 0x85 || unit == 0x2028
        || unit == 0x2029;
}

bool EndsName(char16_t unit)
{
    // The 0 unit is what current_ holds at the end of input, so loops that collect a name stop
    // there too. An ampersand does not end a name.
    switch (unit) {
    case 0:
    case u' ':
    case u'"':
    case u'=':
    case u'>':
    case u'<':
    case u'\'':
    case u'/':
    case u'?':
        return true;
    default:
        return IsWhite(unit);
    }
}

// How many units from `from` on cannot end a run of plain text, names or values alike: every
// unit but white space and other controls, the delimiters of names and values ("&'/<=>?) and
// the white space above 0x7F. Eight units at a time: documents are mostly such units.
int32_t PlainPrefix(const char16_t* from, const char16_t* end)
{
    const char16_t* at = from;
    // Saturating subtraction from 0x21 leaves 0 for units of 0x21 and above. A signed 16-bit
    // comparison would take units from 0x8000 on for negative numbers and stop at them.
    const __m128i controlsEnd = _mm_set1_epi16(0x21);
    const __m128i zero = _mm_setzero_si128();
    // The stops come in pairs and fours that differ in their lowest bits only: &' <=>? and the
    // line and paragraph separators.
    const __m128i pairMask = _mm_set1_epi16(static_cast<int16_t>(0xFFFE));
    // Clearing the two lowest bits maps 0x3C to 0x3F, the four units "<=>?", to 0x3C, so one
    // comparison finds them. In the same way 0x26 and 0x27 both become 0x26 under pairMask.
    const __m128i fourMask = _mm_set1_epi16(static_cast<int16_t>(0xFFFC));
    const __m128i ampersand = _mm_set1_epi16(u'&');
    const __m128i separators = _mm_set1_epi16(0x2028);
    const __m128i angles = _mm_set1_epi16(u'<');
    const __m128i quote = _mm_set1_epi16(u'"');
    const __m128i slash = _mm_set1_epi16(u'/');
    const __m128i nextLine = _mm_set1_epi16(0x85);
    for (; end - at >= 8; at += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        // Saturating: all ones exactly for units from 0x21 on.
        const __m128i printable = _mm_cmpeq_epi16(_mm_subs_epu16(controlsEnd, units), zero);
        const __m128i pairs = _mm_and_si128(units, pairMask);
        __m128i stops = _mm_or_si128(_mm_cmpeq_epi16(pairs, ampersand), _mm_cmpeq_epi16(pairs, separators));
        stops = _mm_or_si128(stops, _mm_cmpeq_epi16(_mm_and_si128(units, fourMask), angles));
        stops = _mm_or_si128(stops, _mm_or_si128(_mm_cmpeq_epi16(units, quote), _mm_cmpeq_epi16(units, slash)));
        stops = _mm_or_si128(stops, _mm_cmpeq_epi16(units, nextLine));
        // The byte mask has two bits per unit, and the exclusive or turns them into ones where a
        // run must stop. A first stop at unit 3 sets bits 6 and 7: the count of trailing zeros is
        // 6, and half of it is 3, added to the units of earlier blocks.
        if (const int mask = _mm_movemask_epi8(_mm_andnot_si128(stops, printable)) ^ 0xFFFF)
            return static_cast<int32_t>(at - from) + __builtin_ctz(static_cast<unsigned>(mask)) / 2;
    }
    // Fewer than eight units are left, and a full load could pass `end`, so they are tested singly
    // against the same set of stops.
    for (; at < end; ++at) {
        const char16_t unit = *at;
        if (unit < 0x21 || unit == u'"' || unit == u'&' || unit == u'\'' || unit == u'/' || unit == u'<' || unit == u'='
            || unit == u'>' || unit == u'?' || unit == 0x85 || unit == 0x2028 || unit == 0x2029)
            break;
    }
    return static_cast<int32_t>(at - from);
}

// How many units from `from` on a text or quoted value takes as they are, given the unit before
// `from`: every unit but the controls (white space among them), "<", "&", the quote (0 for text),
// the white space above 0x7F, and a space after a space, which folds. Eight units at a time.
int32_t TextPrefix(const char16_t* from, const char16_t* end, char16_t before, char16_t quote)
{
    const char16_t* at = from;
    // One lower than in PlainPrefix: a single space may stay in the run here, and only a second
    // one in a row has to stop it.
    const __m128i controlsEnd = _mm_set1_epi16(0x20);
    const __m128i zero = _mm_setzero_si128();
    const __m128i pairMask = _mm_set1_epi16(static_cast<int16_t>(0xFFFE));
    const __m128i space = _mm_set1_epi16(u' ');
    const __m128i angle = _mm_set1_epi16(u'<');
    const __m128i ampersand = _mm_set1_epi16(u'&');
    // For text the quote is 0. That adds no stop, because a 0 unit already fails the test for
    // controls.
    const __m128i quotes = _mm_set1_epi16(static_cast<int16_t>(quote));
    const __m128i separators = _mm_set1_epi16(0x2028);
    const __m128i nextLine = _mm_set1_epi16(0x85);
    for (; end - at >= 8; at += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        // Each unit's predecessor, `before` for the first of the run; loaded only where eight units follow, so
        // that nothing past the buffered units is read.
        __m128i previous = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at - 1));
        // The first predecessor has to come from the caller: the buffer may hold a tab or the end
        // of a comment where the reader's current character is a folded space. The load itself
        // still touches the unit before `from`, so that unit must be readable, as it is when
        // `from` follows position_.
        if (at == from)
            previous = _mm_insert_epi16(previous, before, 0);
        // Saturating: all ones exactly for units from 0x20 on.
        const __m128i printable = _mm_cmpeq_epi16(_mm_subs_epu16(controlsEnd, units), zero);
        const __m128i spaces = _mm_cmpeq_epi16(units, space);
        __m128i stops = _mm_and_si128(spaces, _mm_cmpeq_epi16(previous, space));
        stops = _mm_or_si128(stops, _mm_or_si128(_mm_cmpeq_epi16(units, angle), _mm_cmpeq_epi16(units, ampersand)));
        stops = _mm_or_si128(stops, _mm_or_si128(_mm_cmpeq_epi16(units, quotes), _mm_cmpeq_epi16(units, nextLine)));
        stops = _mm_or_si128(stops, _mm_cmpeq_epi16(_mm_and_si128(units, pairMask), separators));
        if (const int mask = _mm_movemask_epi8(_mm_andnot_si128(stops, printable)) ^ 0xFFFF)
            return static_cast<int32_t>(at - from) + __builtin_ctz(static_cast<unsigned>(mask)) / 2;
    }
    // The last unit of the final full block decides whether a space at the start of the remainder
    // folds. Without a full block that is still `before`.
    char16_t last = at == from ? before : at[-1];
    for (; at < end; ++at) {
        const char16_t unit = *at;
        if (unit < 0x20 || unit == u'<' || unit == u'&' || unit == quote || unit == 0x85 || unit == 0x2028 || unit == 0x2029
            || (unit == u' ' && last == u' '))
            break;
        last = unit;
    }
    return static_cast<int32_t>(at - from);
}

bool IsUtf16(int32_t codePage)
{
    return codePage == CodePage::kUtf16LE || codePage == CodePage::kUtf16BE;
}

void SetError(UStringPtr* error, const char16_t* text)
{
    if (error)
        UString::FromLiteral(*error, text);
}

// The first reference on an object just placed in the document's arena, which nothing but the
// reader can reach yet: a plain store rather than a locked instruction.
template<class View>
QuellarPtr<View> FirstReference(View* placed)
{
    // A failed placement passes through as null, so callers can wrap an arena result first and
    // test it afterwards.
    if (!placed)
        return nullptr;
    placed->refBlock()->count.store(1, std::memory_order_relaxed);
    return QuellarPtr<View>::Adopt(placed);
}

} // namespace

XMLReader::XMLReader(QuellarPtr<DataBufferInterface> buffer, QuellarPtr<StreamToStringInterface> text,
    QuellarPtr<StringConstructorInterface> strings, XMLArena::Holder arena)
    : buffer_(std::move(buffer))
    , text_(std::move(text))
    , strings_(std::move(strings))
    , arena_(std::move(arena))
{
}

ResultCode XMLReader::Load(XMLTagInterface& root, InterfaceView* source, UStringPtr* error)
{
    if (!source) {
        SetError(error, kNullSource);
        return Result::InvalidArgument;
    }
    // The whole document is read first, so a slow source is not held open while parsing.
    auto buffer = Create<DataBufferInterface>();
    // The decoder is reached through two interfaces: StreamSourceInterface connects it to the
    // buffer, and StreamToStringInterface later yields its characters.
    auto text = Create<StreamToStringInterface>();
    const auto characters = QueryAs<StreamSourceInterface>(text);
    auto strings = Create<StringConstructorInterface>();
    auto arena = XMLArena::Create();
    // Starting from failure means that a missing service, a failed read and a malformed document
    // are reported alike, with kParseError. Only a null source gets its own result and message.
    ResultCode result = Result::Failed;
    if (buffer && characters && strings && arena && buffer->ReadAll(source) >= 0
        && characters->SetSource(buffer.get()) >= 0) {
        XMLReader reader(std::move(buffer), std::move(text), std::move(strings), std::move(arena));
        result = reader.Parse(root);
    }
    if (result < 0)
        SetError(error, kParseError);
    return result;
}

ResultCode XMLReader::Parse(XMLTagInterface& root)
{
    // Without a known code page each unit read stands for one byte. StartBlockMode relies on this
    // to turn a number of units looked ahead into a number of bytes to go back.
    rawUnits_ = text_->GetCodePage() == CodePage::kNone;
    if (rawUnits_ && AttachBytes())
        decoding_ = Decoding::kRawBytes;
    Start();
    // With "<?xml" ahead the code page stays open until ApplyDeclaration has seen the encoding.
    // Otherwise nothing can name one, and it is settled at once.
    if (!Matches(u"<?xml")) {
        const ResultCode result = StartBlockMode();
        if (result < 0)
            return result;
    }
    // The root belongs to the caller, so `placed` is null and its name, attributes and children
    // are set through the interface. A root closed by "/>" succeeds too, because kStartTagClosed
    // equals kElementComplete. What follows the root element is not parsed.
    return ParseElement(root, nullptr, 1) == kElementComplete ? Result::Ok : Result::Failed;
}

UStringPtr XMLReader::MakeString(const std::u16string& units)
{
    UStringPtr made;
    if (units.empty())
        strings_->Empty16(made);
    else
        strings_->FromText16(made, units.data(), static_cast<int32_t>(units.size()));
    return made;
}

UStringPtr XMLReader::MakeValue(const std::u16string& units)
{
    // Empty values come from the string constructor, so the arena is asked only for strings with
    // at least one unit.
    if (units.empty())
        return MakeString(units);
    return FirstReference(arena_->MakeString(units.data(), static_cast<int32_t>(units.size())));
}

size_t XMLReader::NameSlot(uint32_t hash, const std::u16string* units) const
{
    // The mask works because the table size is a power of two: 64 at first, then doubled. The
    // probe wraps around: hash 0x7F in 64 slots starts at 63 and goes on at 0. It ends because
    // InternName keeps at least half the slots free. InternName must also have sized the table
    // before this runs, as an empty one has no slots to probe.
    const size_t mask = nameSlots_.size() - 1;
    size_t slot = hash & mask;
    for (; nameSlots_[slot]; slot = (slot + 1) & mask) {
        const QuellarUString* string = nameSlots_[slot]->string;
        if (units && nameSlots_[slot]->hash == hash
            && std::u16string_view(string->text(), static_cast<size_t>(string->length())) == *units)
            break;
    }
    return slot;
}

XMLReader::Name* XMLReader::InternName(const std::u16string& units)
{
    uint32_t hash = 2166136261u ^ static_cast<uint32_t>(units.size());
    for (const char16_t unit : units)
        hash = (hash ^ unit) * 16777619u;
    // Grows before the table would become more than half full: 64 slots take 32 names, and the
    // next one makes 2 * 33 = 66 exceed 64 and doubles the table.
    if (2 * (nameCount_ + 1) > nameSlots_.size()) {
        std::vector<Name*> names(std::max<size_t>(64, 2 * nameSlots_.size()), nullptr);
        // After the swap `names` holds the old table and nameSlots_ the empty larger one. The
        // stored hashes place the old entries again without reading their texts, and since they
        // are known to differ, no text is compared.
        names.swap(nameSlots_);
        for (Name* name : names) {
            if (name)
                nameSlots_[NameSlot(name->hash, nullptr)] = name;
        }
    }
    // Looked up only after the table may have grown, since growth changes the slots.
    const size_t slot = NameSlot(hash, &units);
    if (nameSlots_[slot])
        return nameSlots_[slot];
    UStringPtr made = MakeString(units);
    // Taken before `made` is moved into the arena, because the entry and the elements go on using
    // this plain pointer.
    QuellarUString* const string = made.get();
    Name* const name = arena_->MakeRoom<Name>(1);
    // The document's elements borrow their names from the arena.
    if (!string || !name || !arena_->Keep(std::move(made)))
        return nullptr;
    *name = Name { string, 0, 0, hash };
    // Counted and entered only once the string, the entry and the arena's hold on the string
    // exist, so a failure leaves no half-made name in the table.
    ++nameCount_;
    return nameSlots_[slot] = name;
}

QuellarPtr<XMLTagInterface> XMLReader::MakeElement()
{
    QuellarXMLTag* made = arena_->Make<QuellarXMLTag>(*arena_);
    if (!made)
        return nullptr;
    // The reference is taken before the completeness test, so an element that could not be set up
    // is given up by dropping that reference.
    auto held = FirstReference(made->tagView());
    if (!made->IsComplete())
        held = nullptr;
    return held;
}

QuellarPtr<XMLTextInterface> XMLReader::MakeText(UStringPtr text)
{
    QuellarXMLText* made = arena_->Make<QuellarXMLText>(std::move(text));
    return FirstReference<XMLTextInterface>(made);
}

void XMLReader::Refill()
{
    // The unit at position_ is kept with the unread ones, as callers index from it. Before the
    // first character position_ is -1, and nothing is moved.
    const int32_t keep = std::max(position_, 0);
    const int32_t unread = end_ - keep;
    // With position_ 1010 and end_ 1014 in block mode, 4 units are unread, below the margin of 10.
    // They move to the front, position_ becomes 0 and end_ 4, which leaves room for 1010 more.
    if (keep > 0 && (end_ == kLookAhead || (blockMode_ && unread < kRefillMargin))) {
        std::memmove(units_.data(), units_.data() + keep, static_cast<size_t>(unread) * sizeof(char16_t));
        position_ -= keep;
        end_ = unread;
    }
    const int32_t room = kLookAhead - end_;
    if (room <= 0)
        return;
    // Until the code page is settled one unit is read per call, so that little beyond the
    // declaration is taken under the wrong decoding. A 0 unit ends the input.
    if (!blockMode_) {
        char16_t unit = 0;
        if (decoding_ != Decoding::kRawBytes)
            unit = text_->ReadChar();
        else if (byteAt_ < bytes_.size())
            unit = static_cast<uint8_t>(bytes_[byteAt_++]);
        if (unit == 0)
            sourceDone_ = true;
        else
            units_[end_++] = unit;
        return;
    }
    if (decoding_ == Decoding::kUtf8) {
        // Ensure asks for a few units at most, so a block read finds the unread ones moved to the
        // front and room for a pair of surrogates.
        assert(room >= 2);
        const DecodedPiece piece = DecodeUtf8Piece(bytes_.substr(byteAt_), units_.data() + end_, static_cast<size_t>(room));
        // No units produced counts as the end of the input. Otherwise bytes and units advance
        // separately, since a character may take several bytes but one unit.
        if (piece.units == 0) {
            sourceDone_ = true;
            return;
        }
        byteAt_ += piece.bytes;
        end_ += static_cast<int32_t>(piece.units);
        return;
    }
    UStringPtr piece;
    text_->ReadText(piece, std::max(room / 2, 1), room);
    if (!piece || piece->length() == 0) {
        sourceDone_ = true;
        return;
    }
    // Capped at the room left, so a longer piece cannot be copied past the end of units_.
    const int32_t count = std::min(piece->length(), room);
    std::memcpy(units_.data() + end_, piece->text(), static_cast<size_t>(count) * sizeof(char16_t));
    end_ += count;
}

bool XMLReader::EnsureMore(int32_t count)
{
    // One refill may add a single unit, hence the loop. Refill can also move the buffered units
    // and change position_, so an index or pointer into units_ must not be kept across Ensure.
    while (end_ - position_ - 1 < count) {
        if (sourceDone_)
            return false;
        Refill();
    }
    return true;
}

void XMLReader::Start()
{
    // The first character passes no comment test.
    for (;;) {
        if (!Ensure(1)) {
            // An empty or blank document leaves position_ on the last unit read, or at -1 when
            // there was none, with 0 as the current character.
            position_ = end_ - 1;
            current_ = 0;
            atEnd_ = true;
            return;
        }
        const char16_t unit = units_[++position_];
        if (!IsWhite(unit)) {
            current_ = unit;
            atEnd_ = unit == 0;
            return;
        }
    }
}

void XMLReader::NextChar()
{
    // The end is final: once current_ is 0, further calls change nothing, so loops may call this
    // again without harm.
    if (current_ == 0)
        return;
    const bool afterWhite = current_ == u' ';
    for (;;) {
        // A 0 unit in the buffer ends the document as well. position_ stays before it, so later
        // calls to Ensure still count from the last real character.
        if (!Ensure(1) || units_[position_ + 1] == 0) {
            current_ = 0;
            atEnd_ = true;
            return;
        }
        char16_t unit = units_[++position_];
        // `unit` is a copy, so it stays valid if Ensure moves the buffer. With fewer than three
        // units left, "<" is passed on as an ordinary character.
        if (unit == u'<' && Ensure(3) && units_[position_ + 1] == u'!' && units_[position_ + 2] == u'-'
            && units_[position_ + 3] == u'-') {
            SkipComment();
            unit = u' ';
        } else if (IsWhite(unit)) {
            unit = u' ';
        }
        // Folds white space across comments: "a <!--x--> b" yields "a", one space and "b", since
        // both the comment and the space behind it follow a space already delivered.
        if (unit == u' ' && afterWhite)
            continue;
        current_ = unit;
        return;
    }
}

void XMLReader::SkipComment()
{
    // From the opening "<!--" on; an empty comment closes at once.
    position_ += 3;
    while (Ensure(3)) {
        if (units_[position_ + 1] == u'-' && units_[position_ + 2] == u'-' && units_[position_ + 3] == u'>') {
            position_ += 3;
            return;
        }
        ++position_;
    }
    // Not closed: the comment runs to the end of the input.
    position_ = end_ - 1;
}

void XMLReader::SkipWhite()
{
    while (current_ == u' ')
        NextChar();
}

bool XMLReader::Matches(std::u16string_view literal)
{
    // The first unit is compared with current_, which may differ from the buffer after folding.
    // The others are compared unfolded, and a mismatch or short input moves nothing. The literal
    // must not be empty.
    if (atEnd_ || current_ != literal[0])
        return false;
    for (size_t i = 1; i < literal.size(); ++i) {
        if (!Ensure(static_cast<int32_t>(i)) || units_[position_ + static_cast<int32_t>(i)] != literal[i])
            return false;
    }
    return true;
}

void XMLReader::Consume(std::u16string_view literal)
{
    // The current character is the first of the literal, so "?>" moves on by one. Setting current_
    // to the last character lets NextChar judge a following space by its true neighbour.
    position_ += static_cast<int32_t>(literal.size()) - 1;
    current_ = literal.back();
    NextChar();
}

template<class Stops, class Prefix>
void XMLReader::CollectPlainRun(Stops stops, Prefix prefix)
{
    // White space and comments change what NextChar yields; '<' may open a comment. A lone
    // space after another character is passed on as it is, so it stays in the run.
    int32_t last = position_;
    // Starts from current_ rather than the buffer, whose unit may be a raw tab where current_ is a
    // space.
    char16_t previous = current_;
    // Looks at buffered units only and does not refill. A run cut off by the end of the buffer is
    // continued by the caller's loop.
    while (last + 1 < end_) {
        if (const int32_t plain = prefix(units_.data() + last + 1, units_.data() + end_, previous)) {
            last += plain;
            previous = units_[last];
            if (last + 1 >= end_)
                break;
        }
        // `prefix` may refuse more than has to end the run, so the unit it stopped at gets the
        // exact test here. An "&" in a name passes it and the bulk count resumes behind it.
        const char16_t unit = units_[last + 1];
        if (unit == u' ' ? previous == u' ' || stops(unit) : unit == 0 || unit == u'<' || IsWhite(unit) || stops(unit))
            break;
        previous = unit;
        ++last;
    }
    // The current character is taken untested: the caller has checked it, and taking it guarantees
    // progress.
    collected_.push_back(current_);
    if (last > position_) {
        // With "ab  c" buffered and "a" current, "ab " is collected and current_ becomes the first
        // space. NextChar then folds the second one and arrives at "c".
        collected_.append(units_.data() + position_ + 1, static_cast<size_t>(last - position_));
        position_ = last;
        current_ = units_[last];
    }
    NextChar();
}

void XMLReader::CollectName()
{
    SkipWhite();
    collected_.clear();
    // Running off the buffer can split a name into several runs, and the 0 at the end of input
    // ends the loop. collected_ is shared with ReadValue, so a name must be used before the next
    // read.
    while (!EndsName(current_))
        CollectPlainRun(EndsName, [](const char16_t* from, const char16_t* end, char16_t) { return PlainPrefix(from, end); });
}

bool XMLReader::ReadName()
{
    CollectName();
    lastName_ = InternName(collected_);
    return !collected_.empty();
}

bool XMLReader::ReadValue(char16_t quote, UStringPtr& out)
{
    if (quote != 0)
        NextChar();
    // Leading white space is dropped, but a trailing run leaves one space: "  a  b " gives "a b ".
    SkipWhite();
    collected_.clear();
    // "<" ends a quoted value as well, and the check for the closing quote then fails it. For
    // text, quote 0, it is the regular end.
    while (!atEnd_ && current_ != u'<' && current_ != quote) {
        if (current_ != u'&') {
            CollectPlainRun([quote](char16_t unit) { return unit == u'&' || unit == quote; },
                [quote](const char16_t* from, const char16_t* end, char16_t before) { return TextPrefix(from, end, before, quote); });
            continue;
        }
        NextChar();
        // "&foo;" matches no entry: the ampersand is kept and the rest is read on as ordinary
        // characters.
        const Entity* found = nullptr;
        for (const Entity& entity : kEntities) {
            if (Matches(entity.text)) {
                found = &entity;
                break;
            }
        }
        if (found) {
            Consume(found->text);
            // Stored directly, past the folding in NextChar: two "&#10;" stay two line feeds,
            // while two raw ones become one space. The result is not decoded again, so "&amp;lt;"
            // gives "&lt;".
            collected_.push_back(found->character);
        } else {
            collected_.push_back(u'&');
        }
    }
    if (quote != 0 && current_ != quote)
        return false;
    out = MakeValue(collected_);
    if (quote != 0)
        NextChar();
    return out != nullptr;
}

bool XMLReader::Gather(Name* name, UStringPtr value)
{
    if (!name)
        return false;
    // The stamp tells whether `index` belongs to the start tag being read, so entries need no
    // reset between tags. startTags_ is raised before a tag's name is read, which keeps the 0 of a
    // new entry from matching. For a="1" b="2" a="3" the result is a=3, then b=2.
    if (name->startTag == startTags_) {
        attributes_[static_cast<size_t>(name->index)].value = std::move(value);
        return true;
    }
    name->startTag = startTags_;
    name->index = static_cast<int32_t>(attributes_.size());
    attributes_.push_back({ name->string, std::move(value) });
    return true;
}

bool XMLReader::HandOverAttributes(QuellarXMLTag& element)
{
    const size_t count = attributes_.size();
    if (count == 0)
        return true;
    // One block holds the names first and the values after them: with two attributes, slots 0 and
    // 1 are names, 2 and 3 values. It is obtained before a value is leaked, so on failure
    // attributes_ still owns them.
    auto* slots = arena_->MakeRoom<QuellarUString*>(2 * count);
    if (!slots)
        return false;
    for (size_t i = 0; i < count; ++i) {
        slots[i] = attributes_[i].name;
        // The value's reference passes to the element here, while the name is borrowed, as the
        // arena holds it.
        slots[count + i] = attributes_[i].value.leak();
    }
    attributes_.clear();
    element.AdoptLoadedAttributes(slots, static_cast<int32_t>(count));
    return true;
}

bool XMLReader::HandOverChildren(QuellarXMLTag& element, size_t first)
{
    const size_t count = children_.size() - first;
    if (count == 0)
        return true;
    auto* slots = arena_->MakeRoom<InterfaceView*>(count);
    if (!slots)
        return false;
    // Leaking empties the entries, so the resize below releases nothing. Entries before `first`
    // belong to enclosing elements and stay.
    for (size_t i = 0; i < count; ++i)
        slots[i] = children_[first + i].leak();
    children_.resize(first);
    element.AdoptLoadedChildren(slots, static_cast<int32_t>(count));
    return true;
}

int32_t XMLReader::ParseStartTag(XMLTagInterface& tag, QuellarXMLTag* placed)
{
    // Goes round until a real start tag is read, passing over instructions and "<!" constructs
    // before it.
    for (;;) {
        SkipWhite();
        if (current_ != u'<')
            return Result::Failed;
        NextChar();
        if (current_ == u'!') {
            // A document type, a CDATA section or a leading comment: dropped up to its first ">".
            while (current_ != u'>') {
                if (atEnd_)
                    return Result::Failed;
                NextChar();
            }
            NextChar();
            continue;
        }
        QuellarPtr<XMLTagInterface> instruction;
        if (current_ == u'?') {
            NextChar();
            if (current_ == u' ')
                return Result::Failed;
            // An instruction is read into a temporary element by the same attribute loop. It is
            // not one of the arena's, so it is filled through the interface and discarded after
            // ApplyDeclaration.
            instruction = Create<XMLTagInterface>();
            if (!instruction)
                return Result::Failed;
        }
        XMLTagInterface& target = instruction ? *instruction : tag;
        QuellarXMLTag* const gathering = instruction ? nullptr : placed;
        ++startTags_;
        attributes_.clear();
        if (!ReadName())
            return Result::Failed;
        QuellarUString* const tagName = lastName_ ? lastName_->string : nullptr;
        if (gathering)
            gathering->LendLoadedName(tagName);
        else
            target.SetName(tagName);
        // ReadName finds an empty name at ">", "/" or "?", which ends the list.
        while (ReadName()) {
            Name* const name = lastName_;
            SkipWhite();
            if (current_ != u'=')
                return Result::Failed;
            NextChar();
            SkipWhite();
            if (current_ != u'"' && current_ != u'\'')
                return Result::Failed;
            UStringPtr value;
            // The opening quote is passed on as the one to close with, so the other kind may stand
            // inside the value.
            if (!ReadValue(current_, value))
                return Result::Failed;
            if (gathering ? !Gather(name, std::move(value))
                          : target.SetAttribute(name ? name->string : nullptr, value.get()) < 0)
                return Result::Failed;
        }
        if (gathering && !HandOverAttributes(*gathering))
            return Result::Failed;
        SkipWhite();
        if (instruction) {
            if (!Matches(u"?>"))
                return 0;
            // Stepping past "?>" reads the next character and, if that is "<", up to three units
            // more, before the code page is settled. StartBlockMode gives back those after the
            // current one.
            Consume(u"?>");
            if (ApplyDeclaration(*instruction) < 0)
                return Result::Failed;
            continue;
        }
        if (Matches(u"/>")) {
            Consume(u"/>");
            return kStartTagClosed;
        }
        if (current_ == u'>') {
            NextChar();
            return kStartTagOpen;
        }
        // Neither kind of tag end: not a failure by itself, as ParseElement drops such a child and
        // goes on.
        return 0;
    }
}

int32_t XMLReader::ParseElement(XMLTagInterface& tag, QuellarXMLTag* placed, int32_t depth)
{
    const int32_t started = ParseStartTag(tag, placed);
    // Passes on failure, 0 and kStartTagClosed unchanged. The last has the value of
    // kElementComplete, so an element without content is finished here.
    if (started != kStartTagOpen)
        return started;
    // A placed element's children wait here until its end tag; whatever happens, the element
    // leaves the stack as it found it.
    const size_t firstChild = children_.size();
    struct Unwind {
        std::vector<QuellarPtr<>>& children;
        size_t first;
        ~Unwind() { children.resize(first); }
    } unwind { children_, firstChild };
    for (;;) {
        // White space before a text is skipped, so blanks between two tags create no text.
        SkipWhite();
        if (atEnd_)
            return Result::Failed;
        // Has to come before the test for "<", which would take the end tag for a child.
        if (Matches(u"</")) {
            Consume(u"</");
            // The end tag's name is only compared, so it is collected without being interned.
            CollectName();
            UStringPtr own;
            const QuellarUString* name = placed ? placed->name() : tag.GetName(own).get();
            if (!name
                || UString::CompareText(collected_.data(), static_cast<int32_t>(collected_.size()), name->text(), name->length()) != 0)
                return Result::Failed;
            SkipWhite();
            if (current_ != u'>')
                return Result::Failed;
            NextChar();
            if (placed && !HandOverChildren(*placed, firstChild))
                return Result::Failed;
            return kElementComplete;
        }
        if (current_ == u'<') {
            // Bounds the recursion. The root has depth 1, and an element at kXmlMaxDepth may hold
            // text but no child elements.
            if (depth >= kXmlMaxDepth)
                return Result::Failed;
            auto child = MakeElement();
            if (!child)
                return Result::Failed;
            // The cast holds because MakeElement creates nothing but QuellarXMLTag objects.
            // Passing the child as `placed` makes it gather its content.
            const int32_t result = ParseElement(*child, static_cast<QuellarXMLTag*>(child.get()), depth + 1);
            if (result < 0)
                return Result::Failed;
            // A child whose start tag did not end properly is dropped; its rest reads as text.
            if (result == kElementComplete && !Append(tag, placed, std::move(child)))
                return Result::Failed;
            continue;
        }
        UStringPtr value;
        if (!ReadValue(0, value))
            return Result::Failed;
        auto text = MakeText(std::move(value));
        if (!text || !Append(tag, placed, std::move(text)))
            return Result::Failed;
    }
}

bool XMLReader::Append(XMLTagInterface& tag, QuellarXMLTag* placed, QuellarPtr<> child)
{
    if (!placed)
        return tag.Add(child.get()) >= 0;
    // For "<a><b/><c/></a>" with a placed, b and c wait here until "</a>" hands them over, and
    // then a itself is pushed for its parent.
    children_.push_back(std::move(child));
    return true;
}

ResultCode XMLReader::ApplyDeclaration(XMLTagInterface& instruction)
{
    UStringPtr name;
    instruction.GetName(name);
    // Any other instruction first in a document (a style sheet's "xml-stylesheet" begins like the
    // declaration) means there is no declaration: the text is settled as it would be without one,
    // rather than read byte by byte to the end.
    if (!name || UString::CompareText(name->text(), name->length(), u"xml", 3) != 0)
        return StartBlockMode();
    // The attribute has to be present, but its value is not examined.
    if (!instruction.GetAttribute(u"version", -1))
        return Result::Failed;
    if (const QuellarUString* encoding = instruction.GetAttribute(u"encoding", -1)) {
        const auto codePages = Create<CodePageInfoInterface>();
        if (!codePages)
            return Result::Failed;
        const int32_t declared = codePages->CodePageByName(encoding->text());
        if (declared < 0)
            return Result::Failed;
        // A code page the source already has wins: the declaration must agree with it. The two
        // UTF-16 byte orders count as agreeing, and the source's own order is kept.
        const int32_t current = text_->GetCodePage();
        if (current == CodePage::kNone) {
            const ResultCode result = text_->SetCodePage(declared);
            if (result < 0)
                return result;
        } else if (current != declared && !(IsUtf16(current) && IsUtf16(declared))) {
            return Result::Failed;
        }
    }
    return StartBlockMode();
}

ResultCode XMLReader::StartBlockMode()
{
    // Later instructions arrive here again, and giving back units twice would repeat text.
    if (blockMode_)
        return Result::Ok;
    if (text_->GetCodePage() == CodePage::kNone) {
        const ResultCode result = text_->SetCodePage(CodePage::kUtf8);
        if (result < 0)
            return result;
    }
    // Units looked ahead at before the code page was known were single bytes: they go back to the
    // source to be decoded again.
    const int32_t ahead = end_ - position_ - 1;
    // With position_ 20, end_ 24 and byteAt_ 24, three units lie ahead: byteAt_ goes back to 21
    // and end_ to 21. The end may have been met while looking ahead, so sourceDone_ is cleared
    // too.
    if (decoding_ == Decoding::kRawBytes) {
        byteAt_ -= static_cast<size_t>(std::max(ahead, 0));
        end_ = position_ + 1;
        sourceDone_ = false;
    } else if (rawUnits_ && ahead > 0 && buffer_->SeekBack(ahead) >= 0) {
        end_ = position_ + 1;
        sourceDone_ = false;
    }
    blockMode_ = true;
    if (text_->GetCodePage() == CodePage::kUtf8 && (decoding_ == Decoding::kRawBytes || AttachBytes())) {
        decoding_ = Decoding::kUtf8;
        // UTF-8 uses a 0 byte for the character 0 alone, so the cut cannot split another
        // character.
        if (const size_t zero = bytes_.find('\0', byteAt_); zero != std::string_view::npos)
            bytes_ = bytes_.substr(0, zero);
        return Result::Ok;
    }
    // Another code page: the source decodes the rest, from where the reader stopped.
    if (decoding_ == Decoding::kRawBytes) {
        // The reader took the raw bytes from memory without moving the buffer, so its position has
        // to catch up with byteAt_ before the source decodes the rest.
        const auto seekable = QueryAs<SeekableStreamInterface>(buffer_);
        if (!seekable || seekable->Seek(static_cast<int64_t>(byteAt_)) < 0)
            return Result::Failed;
        decoding_ = Decoding::kSource;
    }
    return Result::Ok;
}

bool XMLReader::AttachBytes()
{
    const uint8_t* data = buffer_->GetData();
    const int32_t size = buffer_->GetDataSize();
    const int32_t position = buffer_->GetPosition();
    // Keeps byteAt_ within bytes_, as the later substr calls need. bytes_ is a view, valid while
    // buffer_ keeps its data in place.
    if (!data || size < 0 || position < 0 || position > size)
        return false;
    bytes_ = std::string_view(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
    byteAt_ = static_cast<size_t>(position);
    return true;
}

} // namespace quellar
