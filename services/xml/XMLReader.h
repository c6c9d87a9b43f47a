#pragma once

#include "kernel/stream/DataBufferInterface.h"
#include "kernel/string/StringConstructorInterface.h"
#include "services/text/TextStreamInterfaces.h"
#include "services/xml/XMLArena.h"
#include "services/xml/XMLInterfaces.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace quellar {

class QuellarXMLTag;

// Reads one document into an element: a single pass over the text with one current character,
// white-space runs folded to one space and comments read as a space, and literals matched at the
// current position. One reader per Load.
class XMLReader {
public:
    static ResultCode Load(XMLTagInterface& root, InterfaceView* source, UStringPtr* error);

private:
    static constexpr int32_t kLookAhead = 1014;
    // Block reads keep at least this many units ahead of the current one.
    static constexpr int32_t kRefillMargin = 10;
    // ParseStartTag's answers besides failure (negative) and an end that was no tag end (0).
    static constexpr int32_t kStartTagOpen = 7;
    static constexpr int32_t kStartTagClosed = 8;
    static constexpr int32_t kElementComplete = 8;

    XMLReader(QuellarPtr<DataBufferInterface> buffer, QuellarPtr<StreamToStringInterface> text,
        QuellarPtr<StringConstructorInterface> strings, XMLArena::Holder arena);

    ResultCode Parse(XMLTagInterface& root);

    // The look-ahead: `units_[position_]` is the current character's unit.
    // True when `count` units after the current one are buffered, reading more when needed.
    bool Ensure(int32_t count) { return end_ - position_ - 1 >= count || EnsureMore(count); }
    bool EnsureMore(int32_t count);
    void Refill();
    void Start();
    void NextChar();
    void SkipComment();
    void SkipWhite();
    // The units from the current position on equal the literal (the current character first).
    bool Matches(std::u16string_view literal);
    // Steps past a literal that matched, then to the character after it.
    void Consume(std::u16string_view literal);

    // Collects the current character and the buffered ones after it that NextChar would pass on
    // unchanged and `stops` leaves alone, in one step, then moves to the next character.
    // `prefix`(from, end, unit before from) counts the units from `from` on that need no check
    // of their own, many at a time.
    template<class Stops, class Prefix>
    void CollectPlainRun(Stops stops, Prefix prefix);
    // The name at the current position (after white space) into `collected_`.
    void CollectName();
    // As CollectName, then the name interned into `lastName_`; false for an empty name.
    bool ReadName();
    // False when a quoted value has no closing quote.
    bool ReadValue(char16_t quote, UStringPtr& out);
    // `placed`: the same element when it is one of the document's own, whose attributes and
    // children are gathered and handed over whole; otherwise they are set one by one as read.
    int32_t ParseStartTag(XMLTagInterface& tag, QuellarXMLTag* placed);
    int32_t ParseElement(XMLTagInterface& tag, QuellarXMLTag* placed, int32_t depth);
    struct Name;
    // An attribute of the start tag being read, for a placed element: a repeated name replaces
    // the value of its first occurrence, as setting it on the element would. False without a name.
    bool Gather(Name* name, UStringPtr value);
    bool HandOverAttributes(QuellarXMLTag& element);
    bool HandOverChildren(QuellarXMLTag& element, size_t first);
    // A finished child goes to its parent: to the gathered children of a placed one.
    bool Append(XMLTagInterface& tag, QuellarXMLTag* placed, QuellarPtr<> child);
    ResultCode ApplyDeclaration(XMLTagInterface& instruction);
    // Settles the code page (UTF-8 when nothing named one) and reads in blocks from now on.
    ResultCode StartBlockMode();
    // Points `bytes_` at the document and `byteAt_` at the buffer's position; false when the
    // buffer does not show its bytes.
    bool AttachBytes();
    UStringPtr MakeString(const std::u16string& units);
    // Values and texts are many and each used once: they are placed in the document's arena.
    UStringPtr MakeValue(const std::u16string& units);
    struct Name {
        // Held by the document's arena.
        QuellarUString* string = nullptr;
        // The start tag that last gave an attribute this name, and that attribute's place.
        uint32_t startTag = 0;
        int32_t index = 0;
        uint32_t hash = 0;
    };
    // The document's one string for a name: a name recurs on every element of its kind. Null
    // when memory ran out.
    Name* InternName(const std::u16string& units);
    // The slot of the name with that hash and text (any text when null), or the free slot where
    // it would go.
    size_t NameSlot(uint32_t hash, const std::u16string* units) const;
    // An element or a text placed in the document's arena, or null.
    QuellarPtr<XMLTagInterface> MakeElement();
    QuellarPtr<XMLTextInterface> MakeText(UStringPtr text);

    const QuellarPtr<DataBufferInterface> buffer_;
    const QuellarPtr<StreamToStringInterface> text_;
    const QuellarPtr<StringConstructorInterface> strings_;
    const XMLArena::Holder arena_;
    // Keyed by views of the strings' own texts.
    // The document's names, placed in its arena, by the hash of their text in a table with open
    // addressing that is never more than half full: a document has few names and looks one up
    // for every element and attribute.
    std::vector<Name*> nameSlots_;
    size_t nameCount_ = 0;
    // Units are written before they are read: not cleared for every document.
    std::array<char16_t, kLookAhead> units_;
    int32_t position_ = -1;
    int32_t end_ = 0;
    char16_t current_ = 0;
    bool atEnd_ = false;
    bool sourceDone_ = false;
    bool blockMode_ = false;
    // Units read before a code page was known each stand for one byte of the source.
    bool rawUnits_ = false;
    // Who decodes the document. The reader itself where the source would only add copies of the
    // bytes already in memory: byte by byte before a code page is known, and UTF-8 in blocks.
    enum class Decoding { kSource, kRawBytes, kUtf8 };
    Decoding decoding_ = Decoding::kSource;
    // The whole document, up to its first 0 byte once it is decoded as UTF-8 (0 ends the input).
    std::string_view bytes_;
    size_t byteAt_ = 0;
    std::u16string collected_;
    Name* lastName_ = nullptr;
    uint32_t startTags_ = 0;
    struct Attribute {
        QuellarUString* name;
        UStringPtr value;
    };
    std::vector<Attribute> attributes_;
    // The finished children of the placed elements being read, innermost element's last.
    std::vector<QuellarPtr<>> children_;
};

} // namespace quellar
