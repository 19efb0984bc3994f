#pragma once
// Why a restore was refused, in words for the person who opened the file.
//
// A restore reads a file of unknown origin. Where it refuses one, the check
// that refused states what it read and what it allows ("\"volume\" is nan,
// not a number"), and each part on the way out adds where that was ("\"track
// mixer\"", "strip 3"). The caller that started the restore reads the whole
// text once the restore has failed:
//
//   CAERestoreRefusal::Begin();
//   if (CAESession::CreateFromDictionary(data, &session, uid) != 0)
//       tell(CAERestoreRefusal::Text());  // "\"track mixer\", strip 3: \"volume\" is nan, not a number"
//
// The first reason stated after Begin() is the one kept (the innermost check
// refuses first); a refusal that no check explained reads as "a value can't be
// read" at the places added. Every reason and place is also one line of the
// system log.
//
// Threads. What is stated belongs to the calling thread: a restore runs on one
// thread (the main thread) from Begin() to Text().

#include "platform/core/Status.h"

#include <string>

class CAERestoreRefusal {
public:
    // A restore starts on this thread: nothing is stated.
    static void Begin();
    // States why the restore is refused, unless a check within stated it
    // already. Returns the code.
    static korvo::Status Reason(korvo::Status code, const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Adds where the refusal stated within happened (outer places are added
    // later and come first). Returns the code.
    static korvo::Status Where(korvo::Status code, const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The refusal in words: the places from outside in, then the reason.
    // Empty when nothing was refused since Begin().
    static std::string Text();
};
