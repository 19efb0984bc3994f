// The XML property-list reader: any input is read or refused with a reason;
// what is read writes back and reads back equal.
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
    return 0;
}
