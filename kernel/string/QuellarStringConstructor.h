/*
 * Declares a concrete string factory that builds, edits, searches and formats 8-bit and UTF-16
 * strings behind one interface. Callers pass raw text with a length and get a new string through
 * their own out pointer, while searches and comparisons return plain integers and make no string.
 * Formatting usually arrives by way of the interface's variadic templates, which pack their
 * arguments into a FormatArgs and then make a virtual call into this class.
 */
#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/string/StringConstructorInterface.h"

namespace quellar {

// The string factory, a shared instance made among the first singletons. Its only state is the
// pair of shared empty strings, made by the constructor so that every thread sees the same two
// objects without a lock.
class QuellarStringConstructor final
    : public ObjectBase
    , public StringConstructorInterface
    , public ClassInfoView<"QuellarStringConstructor", StringConstructorInterface::kId, 1> {
public:
    QuellarStringConstructor();

    // The interface's destructor is protected, so a holder of the interface cannot delete the
    // object. Destruction goes through here, where the static type is exact because the class is
    // final.
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    StringPtr& FromText8(StringPtr& out, const char* text, int32_t length) override;
    UStringPtr& FromText16(UStringPtr& out, const char16_t* text, int32_t length) override;
    UStringPtr& FromLiteral16(UStringPtr& out, const char16_t* text) override;
    // For the units a, b, 0, c and length 4 this form keeps two units, while FromText16 keeps all
    // four.
    UStringPtr& FromText16Bounded(UStringPtr& out, const char16_t* text, int32_t length) override;
    StringPtr& Empty8(StringPtr& out) override;
    UStringPtr& Empty16(UStringPtr& out) override;
    // The value is wider than a byte, so 0x141 repeats 0x41, the letter A.
    StringPtr& Repeat8(StringPtr& out, int32_t byte, int32_t count) override;
    UStringPtr& Repeat16(UStringPtr& out, char16_t unit, int32_t count) override;

    using StringConstructorInterface::Format8;
    using StringConstructorInterface::Format16;
    StringPtr& FormatV8(StringPtr& out, const char* format, FormatArgs args) override;
    UStringPtr& FormatV16(UStringPtr& out, const char16_t* format, FormatArgs args) override;
    // The using declarations above keep the interface's variadic templates visible, since these
    // overrides would otherwise hide them by name. When the argument is already a FormatArgs,
    // overload resolution prefers this non-template form, which stops the templates from calling
    // themselves.
    StringPtr& Format8(StringPtr& out, const char* format, FormatArgs args) override;
    UStringPtr& Format16(UStringPtr& out, const char16_t* format, FormatArgs args) override;

    StringPtr& Concat8(StringPtr& out, const char* a, int32_t alength, const char* b, int32_t blength) override;
    UStringPtr& Concat16(UStringPtr& out, const char16_t* a, int32_t alength, const char16_t* b,
        int32_t blength) override;
    // In a text of 5 units, start 9 is clamped to 5 and leaves nothing, and start -2 is clamped to
    // 0.
    StringPtr& Mid8(StringPtr& out, const char* text, int32_t length, int32_t start, int32_t count) override;
    UStringPtr& Mid16(UStringPtr& out, const char16_t* text, int32_t length, int32_t start, int32_t count) override;
    // A position equal to the length appends. One beyond it loses the text as well as the
    // insertion, so check the position before the call.
    StringPtr& Insert8(StringPtr& out, const char* text, int32_t length, int32_t position, const char* insert,
        int32_t insertLength) override;
    UStringPtr& Insert16(UStringPtr& out, const char16_t* text, int32_t length, int32_t position,
        const char16_t* insert, int32_t insertLength) override;
    // Removing 2 units from 1 in "abcde" leaves "ade", and a start of 7 leaves all five units.
    StringPtr& Remove8(StringPtr& out, const char* text, int32_t length, int32_t start, int32_t count) override;
    UStringPtr& Remove16(UStringPtr& out, const char16_t* text, int32_t length, int32_t start,
        int32_t count) override;

    int32_t CompareText8(const char* a, int32_t alength, const char* b, int32_t blength) override;
    int32_t CompareText16(const char16_t* a, int32_t alength, const char16_t* b, int32_t blength) override;
    int32_t FindChar8(const char* text, int32_t length, int32_t byte, int32_t start) override;
    int32_t FindChar16(const char16_t* text, int32_t length, char16_t unit, int32_t start) override;
    int32_t FindLastChar8(const char* text, int32_t length, int32_t byte, int32_t start) override;
    int32_t FindLastChar16(const char16_t* text, int32_t length, char16_t unit, int32_t start) override;
    // Here start comes before setLength, and FindText8 orders its arguments the same way. Both are
    // int32_t, so swapping them compiles without an error.
    int32_t FindOneOf8(const char* text, int32_t length, const char* set, int32_t start, int32_t setLength) override;
    int32_t FindOneOf16(const char16_t* text, int32_t length, const char16_t* set, int32_t start,
        int32_t setLength) override;
    int32_t FindLastOneOf8(const char* text, int32_t length, const char* set, int32_t start,
        int32_t setLength) override;
    int32_t FindLastOneOf16(const char16_t* text, int32_t length, const char16_t* set, int32_t start,
        int32_t setLength) override;
    int32_t FindText8(const char* text, int32_t length, const char* pattern, int32_t start,
        int32_t patternLength) override;
    int32_t FindText16(const char16_t* text, int32_t length, const char16_t* pattern, int32_t start,
        int32_t patternLength) override;

    StringPtr& TrimLeft8(StringPtr& out, const char* text, int32_t length) override;
    UStringPtr& TrimLeft16(UStringPtr& out, const char16_t* text, int32_t length) override;
    // Other white space stops the trimming: a text ending in a space and a line feed keeps both.
    StringPtr& TrimRight8(StringPtr& out, const char* text, int32_t length) override;
    UStringPtr& TrimRight16(UStringPtr& out, const char16_t* text, int32_t length) override;
    StringPtr& Trim8(StringPtr& out, const char* text, int32_t length) override;
    UStringPtr& Trim16(UStringPtr& out, const char16_t* text, int32_t length) override;

    // Replacing "aa" by "b" in "aaaa" gives "bb" with all set, and "baa" with all 0.
    StringPtr& Replace8(StringPtr& out, const char* text, int32_t length, const char* find, int32_t findLength,
        const char* replacement, int32_t replacementLength, int32_t all) override;
    UStringPtr& Replace16(UStringPtr& out, const char16_t* text, int32_t length, const char16_t* find,
        int32_t findLength, const char16_t* replacement, int32_t replacementLength, int32_t all) override;

    // Object description texts, for diagnostics and status reports.
    UStringPtr& Indent(UStringPtr& out, int32_t level) override;
    UStringPtr& DescribeObject(UStringPtr& out, InterfaceView* object, int32_t withDetails) override;
    UStringPtr& ProgressText(UStringPtr& out, QuellarPtr<> object, int32_t level) override;

    // A match is 0, so the result must not be read as a boolean: "abcd" against "cd" at position 2
    // gives 0.
    int32_t CompareAt16(const char16_t* text, int32_t length, const char16_t* other, int32_t otherLength,
        int32_t position) override;

    UStringPtr& StatusText(UStringPtr& out, InterfaceView* object) override;

private:
    // Being const, both pointers must be set while the constructor initializes its members and
    // cannot be replaced afterwards.
    const StringPtr empty8_;
    const UStringPtr empty16_;
};

} // namespace quellar
