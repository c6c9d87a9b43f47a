// demo-skin-images: draws the demo skin's pictures on the project's canvas and writes them as compact
// PNG files into a folder. The build runs it into the skin folder beside the program; the pictures
// depend on nothing but this code (and the font files for the labels), so runs agree byte for byte.
//
//   demo-skin-images OUTPUT_FOLDER

#include "codecs/CodecsClasses.h"
#include "kernel/services/Create.h"
#include "tools/ToolServices.h"
#include "tools/demo-skin-images/CompactPng.h"
#include "tools/demo-skin-images/DemoSkinPictures.h"
#include "ui/UiClasses.h"

#include <cstdio>
#include <filesystem>

using namespace quellar;

namespace {

int WritePictures(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    for (const DemoSkinPicture& picture : DemoSkinPictures()) {
        const auto canvas = Create<CanvasInterface>();
        if (!canvas || canvas->Create(picture.width, picture.height, 0, nullptr, 0) < 0) {
            std::fprintf(stderr, "demo-skin-images: no canvas for %s\n", picture.name.c_str());
            return 1;
        }
        const uint32_t clear = 0;
        canvas->FillRect({0, 0, picture.width, picture.height}, &clear);
        if (!picture.draw(*canvas)) {
            std::fprintf(stderr, "demo-skin-images: a caption does not fit its button in %s\n", picture.name.c_str());
            return 1;
        }
        if (!WriteCompactPng(*canvas, folder / picture.name)) {
            std::fprintf(stderr, "demo-skin-images: cannot write %s\n", (folder / picture.name).c_str());
            return 1;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: demo-skin-images OUTPUT_FOLDER\n");
        return 2;
    }
    const ToolServices services([](ClassRegistry& registry) {
        RegisterCodecsClasses(registry);
        RegisterUiClasses(registry);
    });
    return WritePictures(argv[1]);
}
