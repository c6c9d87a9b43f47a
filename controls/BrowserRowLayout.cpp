#include "controls/BrowserRowLayout.h"

namespace quellar {

int32_t GroupOutlineFlags(int32_t previous, int32_t group, int32_t next, bool vertical)
{
    if (group < 0)
        return 0;
    // Along the list's axis a row closes the outline where its neighbour is of another group;
    // across it every row draws both edges.
    const int32_t opens = previous != group ? 1 : 0;
    const int32_t closes = next != group ? 1 : 0;
    if (vertical)
        return 16 | opens * 1 | closes * 2 | 4 | 8;
    return 16 | 1 | 2 | opens * 4 | closes * 8;
}

} // namespace quellar
