#pragma once
// Component codes of hosted LV2 plug-ins, derived from the plug-in URI alone so
// that they are the same on every run and every machine:
//
//   manufacturer  an upper-case letter and three of [a-z0-9], from a hash of the
//                 URI's authority ("http://plugin.org.uk/swh-plugins/amp" ->
//                 "plugin.org.uk"). Built-in and test units use all-lower-case
//                 manufacturers, so the two never meet.
//   subtype       four of [a-z0-9], from a hash of the whole URI.
//
// Two plug-ins whose (subtype, manufacturer) pairs would be equal are told apart
// in sorted URI order: the first keeps its pair, the next takes the subtype of
// its first free alternative (subtypeCode(uri, 1), (uri, 2), ...).
//
//   auto codes = korvo::lv2::assignCodes({"http://a.org/x", "http://a.org/y"});
//   codes["http://a.org/x"].subtype ...

#include "platform/core/Status.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace korvo::lv2 {

// 32-bit FNV-1a of the bytes.
std::uint32_t hashText(std::string_view text) noexcept;

// The authority of "scheme://authority/..." (without user information and port,
// in lower case); for other URIs (URNs) everything before the last ':'.
std::string uriAuthority(std::string_view uri);

// The codes of a URI before any collision is resolved. `salt` picks the n-th
// alternative subtype.
FourCC manufacturerCode(std::string_view uri);
FourCC subtypeCode(std::string_view uri, std::uint32_t salt = 0);

struct AssignedCodes {
    FourCC subtype = 0;
    FourCC manufacturer = 0;
};

// Collision-free codes for a set of URIs (duplicates count once), resolved in
// sorted URI order.
std::map<std::string, AssignedCodes> assignCodes(std::vector<std::string> uris);

} // namespace korvo::lv2
