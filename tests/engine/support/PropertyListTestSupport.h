#pragma once
// Saved data written by hand for the property-list suites: XML property lists
// and the "unit" entry of a component.

#include "platform/core/PropertyList.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace plisttest {

// The value of an XML property list whose body is `body`; a parse error fails the test.
inline korvo::core::Ref<korvo::core::Value> Plist(const std::string& body)
{
    std::string error;
    korvo::core::Ref<korvo::core::Value> value =
        korvo::core::readXmlPropertyList("<plist version=\"1.0\">" + body + "</plist>", &error);
    EXPECT_TRUE(value) << error;
    return value;
}

// A four-character code as the number saved data holds.
inline std::string Code(const char* c)
{
    return std::to_string(std::int32_t(std::uint32_t(std::uint8_t(c[0])) << 24 |
                                       std::uint32_t(std::uint8_t(c[1])) << 16 |
                                       std::uint32_t(std::uint8_t(c[2])) << 8 | std::uint8_t(c[3])));
}

// A saved "unit" of a component, with its name when there is one.
inline std::string Unit(const char* type, const char* subType, const char* manufacturer, const char* name = nullptr)
{
    std::string xml = std::string("<key>unit</key><dict><key>type</key><integer>") + Code(type) +
                      "</integer><key>subtype</key><integer>" + Code(subType) +
                      "</integer><key>manufacturer</key><integer>" + Code(manufacturer) + "</integer>";
    if (name)
        xml += std::string("<key>name</key><string>") + name + "</string>";
    return xml + "</dict>";
}

} // namespace plisttest
