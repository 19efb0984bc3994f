// Component codes derived from plug-in URIs.
#include "platform/lv2/Codes.h"

#include <gtest/gtest.h>

#include <cctype>

namespace korvo::lv2 {
namespace {

TEST(LV2Codes, AuthorityOfURIsAndURNs)
{
    const struct {
        const char* uri;
        const char* authority;
    } cases[] = {
        {"http://plugin.org.uk/swh-plugins/amp", "plugin.org.uk"},
        {"https://User@Example.ORG:8080/a/b#c", "example.org"},
        {"http://[::1]:80/x", "[::1]"},
        {"http://host.net", "host.net"},
        {"http://host.net?q", "host.net"},
        {"urn:zamaudio:ZamComp", "urn:zamaudio"},
        {"nocolon", "nocolon"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(uriAuthority(c.uri), c.authority) << c.uri;
}

TEST(LV2Codes, CodesAreFixedPrintableAndShareTheAuthority)
{
    // The same codes on every machine and run: these constants never change.
    EXPECT_EQ(manufacturerCode("http://plugin.org.uk/swh-plugins/amp"), fourcc("K1uk"));
    EXPECT_EQ(subtypeCode("http://plugin.org.uk/swh-plugins/amp"), fourcc("dh1d"));
    EXPECT_EQ(subtypeCode("urn:zamaudio:ZamComp"), fourcc("fk2s"));
    EXPECT_EQ(manufacturerCode("urn:zamaudio:ZamComp"), fourcc("Ukvr"));
    // One maker per authority, whatever the port, user or case.
    EXPECT_EQ(manufacturerCode("http://EXAMPLE.org:8080/x"), manufacturerCode("http://example.org/plugins/p1"));

    for (const char* uri : {"http://a.b/c", "urn:x:y", "http://plugin.org.uk/swh-plugins/delay_n", ""}) {
        const std::string m = fourccString(manufacturerCode(uri));
        const std::string s = fourccString(subtypeCode(uri));
        EXPECT_TRUE(std::isupper(static_cast<unsigned char>(m[0]))) << m; // never a built-in (lower-case) maker
        for (int i = 1; i < 4; ++i)
            EXPECT_TRUE(std::islower(static_cast<unsigned char>(m[i])) || std::isdigit(static_cast<unsigned char>(m[i]))) << m;
        for (char c : s)
            EXPECT_TRUE(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c))) << s;
    }
}

TEST(LV2Codes, CollisionsResolvedInSortedURIOrder)
{
    // These two URIs hash to the same subtype ("cc38") under the same maker.
    const std::string early = "http://example.org/plugins/p7060";
    const std::string late = "http://example.org/plugins/p87";
    ASSERT_EQ(subtypeCode(early), subtypeCode(late));
    ASSERT_EQ(subtypeCode(early), fourcc("cc38"));

    for (const auto& input : {std::vector<std::string>{late, early}, std::vector<std::string>{early, late, early}}) {
        const auto codes = assignCodes(input);
        ASSERT_EQ(codes.size(), 2u);
        EXPECT_EQ(codes.at(early).subtype, fourcc("cc38")); // first in URI order keeps its code
        EXPECT_EQ(codes.at(late).subtype, subtypeCode(late, 1));
        EXPECT_EQ(codes.at(late).subtype, fourcc("0zw9"));
        EXPECT_EQ(codes.at(early).manufacturer, codes.at(late).manufacturer);
    }
    // Alone, the later URI keeps its natural code.
    EXPECT_EQ(assignCodes({late}).at(late).subtype, fourcc("cc38"));
}

} // namespace
} // namespace korvo::lv2
