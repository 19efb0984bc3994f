#pragma once
// The preferences the inspector reads (the shell registers and writes them):
// its panels float above the document windows; its browsers show the
// network domain's files too.
//
// Threads. Any.

inline constexpr const char* kUseFloatingWindowsKey = "KRVUseFloatingWindows";
inline constexpr const char* kSearchNetworkForPrefsKey = "SearchNetworkForPrefs";
