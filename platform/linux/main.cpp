#include <cstdio>
#include <cstring>

namespace {

void PrintUsage(const char* program)
{
    std::printf("Usage: %s [--help]\n"
                "Runs the Quellar TV client.\n",
        program);
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            PrintUsage(argv[0]);
            return 0;
        }
    }
    return 0;
}
