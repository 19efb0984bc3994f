#pragma once
// The side of the program that a control-surface command reaches: the object
// the command was resolved to (the console, a strip control, the transport
// window, the application object). It keeps the remote binding it is given,
// which maps values between the surface's range and its control's, and
// performs the command's operation with the surface's value.
//
// Threads. Main thread only.

#include "Sources/MixerView/Controls/ROZRemoteBindingInfo.h"

#include <cstdint>
#include <memory>
#include <string>

namespace korvo::shell {

class RemoteControlHandler {
public:
    virtual ~RemoteControlHandler() = default;
    // The handler keeps the binding and sets its local range.
    virtual void setROZBindingInfo(std::shared_ptr<ROZRemoteBindingInfo> info) = 0;
    virtual void handleRemoteUIEventWithSelector(const std::string& selector, double value) = 0;
};

} // namespace korvo::shell

namespace korvo::shell {

// A command binding's object type ("binding object"): which strip of the
// console a strip command reaches, the command's specifier being an index.
// Any other type reaches none.
namespace commandobject {
inline constexpr std::int32_t kConsoleStrip = 1;   // the strip at the index over the whole console
inline constexpr std::int32_t kAudioInputBus = 2;  // track 0 of the audio input bus at the index
inline constexpr std::int32_t kGeneratorTrack = 3; // the generator track at the index
inline constexpr std::int32_t kUnitInputBus = 4;   // track 0 of the generator or instrument bus at the index
inline constexpr std::int32_t kSendBus = 5;        // track 0 of the send bus at the index
inline constexpr std::int32_t kSideChainBus = 6;   // track 0 of the side-chain bus at the index
inline constexpr std::int32_t kOutputColumn = 7;   // the output bus's track (column) at the index
inline constexpr std::int32_t kOutputBus = 8;      // track 0 of the output bus; no index
inline constexpr std::int32_t kSelectedBus = 9;    // track 0 of the selected bus view's bus; no index
inline constexpr std::int32_t kSelectedBusAlso = 10; // the same, under the command table's second number
} // namespace commandobject

// What the console asks of the application about a surface command: the
// binding's object type ("binding object", 0 when the command has no binding)
// and its strip action number. The application object answers; until it is
// installed every command reads as unknown.
class RemoteCommandInfo {
public:
    virtual ~RemoteCommandInfo() = default;
    virtual std::int32_t objectTypeOfCommand(std::int32_t command) const = 0;
    virtual std::uint32_t actionForCommand(std::int32_t command) const = 0;

    static RemoteCommandInfo* shared();
    // Installs the answerer (null: none); the caller keeps it alive while installed.
    static void setShared(RemoteCommandInfo* info);
};

} // namespace korvo::shell
