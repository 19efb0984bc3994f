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
