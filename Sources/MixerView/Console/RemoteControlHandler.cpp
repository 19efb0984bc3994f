/*
 * Keeps one process-wide, non-owning pointer that setShared replaces and shared hands back.
 */
#include "Sources/MixerView/Console/RemoteControlHandler.h"

namespace korvo::shell {

namespace {
RemoteCommandInfo* installed = nullptr;
} // namespace

// Null until the first setShared, and again after setShared(nullptr).
RemoteCommandInfo* RemoteCommandInfo::shared() { return installed; }

void RemoteCommandInfo::setShared(RemoteCommandInfo* info) { installed = info; }

} // namespace korvo::shell
