// The display-text and report readers on any text: the first byte picks the reader (0-7 the
// display-text converter's, 8 report parsing, 9 device ids), the rest is the text as UTF-8.

#include "fuzz/FuzzServices.h"
#include "kernel/services/Create.h"
#include "kernel/services/QuellarServices.h"
#include "kernel/string/StringConverterInterface.h"
#include "kernel/text/StringFunctions.h"
#include "services/log/SystemReportsInterface.h"
#include "services/text/FromStringConverterInterface.h"

#include <cstddef>
#include <cstdint>

namespace {

using namespace quellar;

// Results are dropped, so an input fails here only if a reader crashes or trips a checker built
// into the run.
void ReadWithConverter(FromStringConverterInterface* converter, int32_t reader, QuellarUString* text)
{
    // One zeroed block of four serves as the output of whichever of readers 2, 4 and 6 runs.
    int32_t values[4] = {};
    switch (reader) {
    case 0:
        converter->ParseBytes(text);
        break;
    case 1:
        converter->ParseRate(text);
        break;
    case 2:
        converter->ParseFixed8(values, text);
        break;
    case 3:
        converter->ParseDuration(text);
        break;
    case 4:
        converter->ParsePercent(text, values);
        break;
    case 5:
        converter->ParseDate(text);
        break;
    case 6:
        converter->ParseRectText(values, text);
        break;
    // The caller passes only 0 to 7, so this is reader 7.
    default: {
        QuellarPtr<XMLTagInterface> tree;
        converter->ParseTree(tree, text);
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte must exist to be read as the selector; the cap leaves at most 65,535 bytes of
    // text, which fits the int32_t length below.
    if (size < 1 || size > (1u << 16))
        return 0;
    quellar::fuzzing::EnsureServices();
    UStringPtr text;
    // The length is passed because the input has no terminating zero; a one-byte input gives
    // length 0.
    UString::FromMultiByte(text, reinterpret_cast<const char*>(data + 1), kCodePageUtf8,
        static_cast<int32_t>(size - 1));
    if (!text)
        return 0;
    // For example, a first byte of 27 gives 7, the tree reader.
    const int32_t reader = data[0] % 10;
    if (reader < 8) {
        if (const auto converter = Create<FromStringConverterInterface>())
            ReadWithConverter(converter.get(), reader, text.get());
    } else if (const auto reports = Create<SystemReportsInterface>()) {
        // Both calls take the same text; the second does not use the bank.
        if (reader == 8) {
            QuellarPtr<BankInterface> bank;
            reports->ParseReport(bank, text.get());
            reports->PlatformFromReport(text.get());
        } else {
            reports->PlatformFromDeviceId(text.get());
        }
    }
    return 0;
}
