/*
 * Spells text hashes as four-character codes, one character per base-26 or base-36 digit.
 * assignCodes drives the rest: for each distinct URI it takes the manufacturer from the
 * authority's hash, then tries salted subtypes until the pair is free. Nothing is kept between
 * calls, so the result depends only on the URIs passed in.
 */
#include "platform/lv2/Codes.h"

#include <algorithm>
#include <set>
#include <utility>

namespace korvo::lv2 {

namespace {

constexpr std::string_view lowerAndDigits = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// The first character lands in the top byte: "abcd" gives 0x61626364.
FourCC pack(const char (&c)[4 + 1])
{
    return (FourCC(std::uint8_t(c[0])) << 24) | (FourCC(std::uint8_t(c[1])) << 16) |
           (FourCC(std::uint8_t(c[2])) << 8) | FourCC(std::uint8_t(c[3]));
}

} // namespace

std::uint32_t hashText(std::string_view text) noexcept
{
    std::uint32_t h = 2166136261u;
    for (const char c : text) {
        // Through uint8_t, a byte above 127 hashes alike whether char is signed or not.
        h ^= std::uint8_t(c);
        h *= 16777619u;
    }
    return h;
}

std::string uriAuthority(std::string_view uri)
{
    std::string out;
    if (const auto scheme = uri.find("://"); scheme != std::string_view::npos) {
        std::string_view rest = uri.substr(scheme + 3);
        rest = rest.substr(0, rest.find_first_of("/?#"));
        // The path is already cut off, so an '@' in it cannot pass for user information.
        if (const auto at = rest.rfind('@'); at != std::string_view::npos)
            rest.remove_prefix(at + 1);
        if (!rest.empty() && rest.front() == '[') // an IPv6 address keeps its colons
            rest = rest.substr(0, rest.find(']') + 1);
        else if (const auto colon = rest.rfind(':'); colon != std::string_view::npos)
            rest = rest.substr(0, colon);
        out.assign(rest);
    } else if (const auto colon = uri.rfind(':'); colon != std::string_view::npos) {
        // "urn:foo:bar" gives "urn:foo".
        out.assign(uri.substr(0, colon));
    } else {
        out.assign(uri);
    }
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return out;
}

FourCC manufacturerCode(std::string_view uri)
{
    std::uint32_t h = hashText(uriAuthority(uri));
    char c[5] = {};
    c[0] = upper[h % upper.size()];
    h /= std::uint32_t(upper.size());
    // Lowest digit first; with the leading letter there are 26 * 36^3 = 1213056 possible codes.
    for (int i = 1; i < 4; ++i) {
        c[i] = lowerAndDigits[h % lowerAndDigits.size()];
        h /= std::uint32_t(lowerAndDigits.size());
    }
    return pack(c);
}

FourCC subtypeCode(std::string_view uri, std::uint32_t salt)
{
    std::string text(uri);
    // Salt 0 hashes the bare URI, salt 1 the URI followed by "#1".
    if (salt > 0)
        text += "#" + std::to_string(salt);
    std::uint32_t h = hashText(text);
    char c[5] = {};
    for (int i = 0; i < 4; ++i) {
        c[i] = lowerAndDigits[h % lowerAndDigits.size()];
        h /= std::uint32_t(lowerAndDigits.size());
    }
    return pack(c);
}

std::map<std::string, AssignedCodes> assignCodes(std::vector<std::string> uris)
{
    // unique drops only adjacent duplicates, so it needs the sort too.
    std::sort(uris.begin(), uris.end());
    uris.erase(std::unique(uris.begin(), uris.end()), uris.end());
    std::map<std::string, AssignedCodes> out;
    std::set<std::pair<FourCC, FourCC>> taken;
    for (auto& uri : uris) {
        AssignedCodes codes;
        codes.manufacturer = manufacturerCode(uri);
        for (std::uint32_t salt = 0;; ++salt) {
            codes.subtype = subtypeCode(uri, salt);
            // Only the pair must be unique: equal subtypes may stand under different
            // manufacturers.
            if (taken.insert({codes.subtype, codes.manufacturer}).second)
                break;
        }
        out.emplace(std::move(uri), codes);
    }
    return out;
}

} // namespace korvo::lv2
