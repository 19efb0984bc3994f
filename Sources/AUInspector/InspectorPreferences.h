#pragma once
// The preferences the inspector reads (the shell registers and writes them):
// its panels float above the document windows; its browsers show the
// network domain's files too.
//
// Threads. Any.

#include "Sources/Model/Document/UserDefaultsKeys.h"

inline constexpr const char* kUseFloatingWindowsKey = korvo::prefkey::kUseFloatingWindows;
inline constexpr const char* kSearchNetworkForPrefsKey = korvo::prefkey::kSearchNetworkForPrefs;
