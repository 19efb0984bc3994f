#pragma once
// Basic vocabulary of the MIDI layer: object references, unique IDs, time stamps
// and the layer's status codes.

#include "platform/core/Status.h"

#include <cstdint>

namespace korvo::midi {

// A reference to a client, port or endpoint. References are handed out once and
// stay valid for the whole run: an endpoint that goes away keeps its reference
// (and reports itself offline) and gets the same one back when it returns.
// 0 means "none".
using ObjectRef = std::uint32_t;
using ClientRef = ObjectRef;
using PortRef = ObjectRef;
using EndpointRef = ObjectRef;

// An endpoint's unique ID. It persists across runs because it is derived from
// the backend and the port's name. Never 0.
using UniqueID = std::int32_t;

// A host time (korvo::core::hostTime(): monotonic, in nanoseconds).
using TimeStamp = std::uint64_t;

// The kinds of object that a unique ID can name.
enum class ObjectType : std::int32_t {
    other = -1,
    source = 2,
    destination = 3,
    externalSource = 18,       // never reported here: there are no external devices on Linux
    externalDestination = 19,
};

namespace status {
inline constexpr Status invalidClient = -10830;
inline constexpr Status invalidPort = -10831;
inline constexpr Status wrongEndpointType = -10832;
inline constexpr Status noConnection = -10833;
inline constexpr Status unknownEndpoint = -10834;
inline constexpr Status unknownProperty = -10835;
inline constexpr Status messageSendError = -10838;
inline constexpr Status serverStartError = -10839;
inline constexpr Status objectNotFound = -10842;
} // namespace status

} // namespace korvo::midi
