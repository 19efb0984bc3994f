// The text (brace) property-list reader and writer: any input is read or
// refused with a reason; what is read writes back in the text form and reads
// back equal, and its XML form does too.
#include "fuzz/FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace korvo::core;
    std::string error;
    Ref<Value> tree = readTextPropertyList(std::string_view(reinterpret_cast<const char*>(data), size), &error);
    if (!tree) {
        if (error.empty()) {
            std::fprintf(stderr, "refused without a reason\n");
            std::abort();
        }
        return 0;
    }
    const std::string text = writeTextPropertyList(*tree);
    Ref<Value> back = readTextPropertyList(text, &error);
    if (!back || !equal(back.get(), tree.get())) {
        std::fprintf(stderr, "text round trip changed the tree: %s\n%s\n", error.c_str(), text.c_str());
        std::abort();
    }
    korvo::fuzz::checkRoundTrip(*tree);
    return 0;
}
