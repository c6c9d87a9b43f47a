// h264-framecrc [--generic] <file> [raw.yuv]: one framecrc-style line per decoded picture, so a stream's
// pictures can be compared with ffmpeg's `-f framecrc` output by diff; the pictures themselves
// go to raw.yuv when it is named. --generic decodes without the x86 routines.

#include "../h264/H264FrameCrc.h"

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string_view>

int main(int argc, char** argv)
{
    quellar::testing::DecodeSettings settings;
    if (argc > 1 && std::string_view(argv[1]) == "--generic") {
        settings.withX86 = false;
        --argc;
        ++argv;
    }
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: h264-framecrc [--generic] <file> [raw.yuv]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "h264-framecrc: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::vector<uint8_t>> pictures;
    const std::vector<uint32_t> sums = quellar::testing::DecodeChecksums(stream, settings, argc == 3 ? &pictures : nullptr);
    if (argc == 3) {
        std::ofstream out(argv[2], std::ios::binary);
        for (const auto& picture : pictures)
            out.write(reinterpret_cast<const char*>(picture.data()), static_cast<std::streamsize>(picture.size()));
    }
    for (size_t i = 0; i < sums.size(); ++i)
        std::printf("0, %10zu, %10zu, %8d, %8s, 0x%08" PRIx32 "\n", i, i, 1, "-", sums[i]);
    return 0;
}
