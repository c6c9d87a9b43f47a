#pragma once

#include <cstdint>
#include <string_view>

namespace quellar {

// The outline a browser draws around a run of rows of one group, as the row's "group.flags":
// 16 in a group, 1 and 2 the top and bottom edges, 4 and 8 the left and right ones. A row of group
// -1 is in none (0). previous and next are the neighbours' groups (-1 where there is none).
int32_t GroupOutlineFlags(int32_t previous, int32_t group, int32_t next, bool vertical);

// Greedy word wrapping of a text without line breaks into lines of at most `available` pixels:
// words are the runs between single spaces, and a word wider than a whole line stands alone on
// its own. measure(word) gives a word's width. At least one line.
template<class Measure>
int32_t CountWrappedLines(std::u16string_view text, int32_t available, int32_t spaceWidth, Measure&& measure)
{
    int32_t lines = 1;
    int64_t lineWidth = 0;
    bool lineEmpty = true;
    size_t start = 0;
    while (start < text.size()) {
        const size_t space = text.find(u' ', start);
        const size_t end = space == std::u16string_view::npos ? text.size() : space;
        const int64_t wordWidth = measure(text.substr(start, end - start));
        if (!lineEmpty && lineWidth + wordWidth > available) {
            ++lines;
            lineWidth = 0;
            lineEmpty = true;
            continue;
        }
        lineWidth += wordWidth + spaceWidth;
        lineEmpty = false;
        start = end + 1;
    }
    return lines;
}

} // namespace quellar
