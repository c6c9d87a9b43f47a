#include "kernel/text/CodePage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace quellar;

TEST(CodePage, DefaultCodePageRoundTripsEveryByteString)
{
    std::string all;
    for (int byte = 0; byte < 256; ++byte) {
        const std::string one(1, static_cast<char>(byte));
        EXPECT_EQ(EncodeCodePage0(DecodeCodePage0(one)), one) << byte;
        all.push_back(static_cast<char>(byte));
    }
    EXPECT_EQ(EncodeCodePage0(DecodeCodePage0(all)), all);

    // Broken, overlong, surrogate and out-of-range sequences among valid ones.
    const std::string mixed = "a\xC3\xA9\xC3\xE2\x82\xAC\xE2\x82\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80\xF0\x9F\x98\x80z";
    EXPECT_EQ(EncodeCodePage0(DecodeCodePage0(mixed)), mixed);

    // Fixed pseudo-random bytes, biased towards lead and continuation bytes.
    uint32_t state = 12345;
    std::string noise;
    for (int i = 0; i < 4096; ++i) {
        state = state * 1103515245 + 12345;
        const uint8_t byte = static_cast<uint8_t>(state >> 16);
        noise.push_back(static_cast<char>(byte & 0x40 ? byte | 0x80 : byte));
    }
    EXPECT_EQ(EncodeCodePage0(DecodeCodePage0(noise)), noise);
}

TEST(CodePage, DefaultCodePageDecodesValidUtf8AndEscapesTheRest)
{
    EXPECT_EQ(DecodeCodePage0("\xC3\xA9"), u"\u00E9");
    EXPECT_EQ(DecodeCodePage0("k\xFF"), u"k\xDCFF");
    // Each byte of a broken sequence is escaped on its own.
    EXPECT_EQ(DecodeCodePage0("\xE2\x82z"), u"\xDCE2\xDC82z");
    EXPECT_EQ(DecodeCodePage0("\xED\xA0\x80"), u"\xDCED\xDCA0\xDC80");
    EXPECT_EQ(DecodeCodePage0(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));

    EXPECT_EQ(EncodeCodePage0(u"\xDCE9"), "\xE9");
    // Unpaired surrogates that are no escape become '?'.
    EXPECT_EQ(EncodeCodePage0(u"a\xD800" u"b\xDC10"), "a?b?");
    EXPECT_EQ(EncodeCodePage0(u"\U0001F600"), "\xF0\x9F\x98\x80");
}

TEST(CodePage, Utf8IsStrict)
{
    EXPECT_EQ(DecodeUtf8("\xC3\xA9"), u"\u00E9");
    EXPECT_EQ(EncodeUtf8(u"\u00E9"), "\xC3\xA9");
    EXPECT_EQ(EncodeUtf8(u"\u0800\uFFFF\u4E2D"), "\xE0\xA0\x80\xEF\xBF\xBF\xE4\xB8\xAD");
    EXPECT_EQ(EncodeUtf8(u"\U0010FFFF"), "\xF4\x8F\xBF\xBF");
    EXPECT_EQ(DecodeUtf8("\xF0\x9F\x98\x80"), u"\U0001F600");

    struct Case {
        const char* bytes;
        const char16_t* units;
    };
    // One U+FFFD for each maximal invalid subsequence.
    const Case invalid[] = {
        { "\xC3", u"\uFFFD" },
        { "\xE2\x82z", u"\uFFFDz" },
        { "\xC0\xAF", u"\uFFFD\uFFFD" },
        { "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD" },
        { "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD" },
        { "\xF0\x9F\x98", u"\uFFFD" },
        { "a\xFF" "b", u"a\uFFFDb" },
    };
    for (const Case& c : invalid)
        EXPECT_EQ(DecodeUtf8(c.bytes), c.units) << c.bytes;

    EXPECT_EQ(EncodeUtf8(u"a\xD800" u"b\xDCE9"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

// ASCII runs are widened many bytes at a time: a run of any length, ending anywhere in such a
// step or at the end of the text, decodes as byte by byte.
TEST(CodePage, AsciiRunsOfEveryLengthDecodeAsSingleBytes)
{
    for (size_t before = 0; before < 40; ++before) {
        for (size_t after = 0; after < 20; ++after) {
            std::string bytes;
            std::u16string units;
            for (size_t i = 0; i < before; ++i) {
                bytes.push_back(static_cast<char>('!' + i));
                units.push_back(static_cast<char16_t>('!' + i));
            }
            bytes += "\xC3\xA9";
            units += u'\u00E9';
            for (size_t i = 0; i < after; ++i) {
                bytes.push_back(static_cast<char>(0x7F - i));
                units.push_back(static_cast<char16_t>(0x7F - i));
            }
            EXPECT_EQ(DecodeUtf8(bytes), units) << before << " " << after;
            EXPECT_EQ(DecodeCodePage0(bytes), units) << before << " " << after;
        }
    }
}

TEST(CodePage, UnitsFromU0800EncodeToThreeBytesEach)
{
    std::u16string units;
    for (char32_t unit = 0x800; unit < 0x10000; unit += 0x7F) {
        if (unit < 0xD800 || unit > 0xDFFF)
            units.push_back(static_cast<char16_t>(unit));
    }
    EXPECT_EQ(EncodeUtf8(units).size(), units.size() * 3);
    EXPECT_EQ(EncodeCodePage0(units).size(), units.size() * 3);
    EXPECT_EQ(DecodeUtf8(EncodeUtf8(units)), units);
    EXPECT_EQ(DecodeCodePage0(EncodeCodePage0(units)), units);
}

// A reader decodes a long text piece by piece into whatever room it has left: the pieces must
// add up to the whole decoding, never cut a pair of surrogates, and never lose a unit.
TEST(CodePage, Utf8PiecesOfAnyRoomAddUpToTheWholeText)
{
    std::string bytes;
    for (int i = 0; i < 6; ++i)
        bytes += "ab\xC3\xA9\xF0\x9F\x98\x80\xE2\x82\xAC" "0123456789abcdefg\xE2\x82z\xFF\xF0\x9F\x98";
    const std::u16string whole = DecodeUtf8(bytes);
    for (size_t room = 1; room <= 24; ++room) {
        std::u16string pieces;
        size_t at = 0;
        while (at < bytes.size()) {
            char16_t out[32];
            const DecodedPiece piece = DecodeUtf8Piece(std::string_view(bytes).substr(at), out, room);
            ASSERT_LE(piece.units, room);
            if (piece.units == 0) {
                // Only a pair of surrogates can fail to fit, and only into a room of one.
                ASSERT_EQ(room, 1u) << at;
                ASSERT_EQ(static_cast<uint8_t>(bytes[at]), 0xF0) << at;
                char16_t pair[2];
                const DecodedPiece wider = DecodeUtf8Piece(std::string_view(bytes).substr(at), pair, 2);
                ASSERT_EQ(wider.units, 2u);
                pieces.append(pair, 2);
                at += wider.bytes;
                continue;
            }
            pieces.append(out, piece.units);
            at += piece.bytes;
        }
        EXPECT_EQ(pieces, whole) << room;
    }
}
