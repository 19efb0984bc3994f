/*
 * Checks that a value tree survives being written as XML and read back, and ends the process when
 * it does not.
 */
#include "fuzz/FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace korvo::fuzz {

void checkRoundTrip(const core::Value& tree)
{
    std::string error;
    const std::string xml = core::writeXmlPropertyList(tree, &error);
    (void)core::writeTextPropertyList(tree);
    if (xml.empty())
        return; // refused with a reason (a character XML cannot hold)
    core::Ref<core::Value> back = core::readXmlPropertyList(xml, &error);
    // A null result means the XML just written could not be read, which counts as a failure too.
    if (!back || !core::equal(back.get(), &tree)) {
        std::fprintf(stderr, "round trip changed the tree: %s\n%s\n", error.c_str(), xml.c_str());
        std::abort();
    }
}

} // namespace korvo::fuzz
