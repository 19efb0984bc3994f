// The XML property-list reader: any input is read or refused with a reason;
// what is read writes back and reads back equal. A document the reader takes
// reads the same when a comment follows its root, which sends it through the
// general reading rather than the straight one for plain documents.
#include "fuzz/FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string error;
    korvo::core::Ref<korvo::core::Value> tree =
        korvo::core::readXmlPropertyList(std::span<const std::uint8_t>(data, size), &error);
    if (!tree) {
        if (error.empty()) {
            std::fprintf(stderr, "refused without a reason\n");
            std::abort();
        }
        return 0;
    }
    korvo::fuzz::checkRoundTrip(*tree);

    std::string commented(reinterpret_cast<const char*>(data), size);
    commented += "\n<!-- after the root -->\n";
    std::string generalError;
    const korvo::core::Ref<korvo::core::Value> general = korvo::core::readXmlPropertyList(commented, &generalError);
    if (!general || !general->equals(*tree)) {
        std::fprintf(stderr, "the general reading differs: %s\n", general ? "another value" : generalError.c_str());
        std::abort();
    }
    return 0;
}
