/*
 * Collects, per thread, why a restore failed: Begin clears the record, Reason and Where add to it
 * while the failing calls return outwards, and Text joins it into one sentence.
 */
#include "engine/CAERestoreRefusal.h"

#include "platform/core/Log.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Refusal {
    std::string reason;
    std::vector<std::string> places; // innermost first
    bool refused = false;
};

Refusal& current()
{
    thread_local Refusal refusal;
    return refusal;
}

std::string formatted(const char* format, std::va_list args)
{
    // Longer text is cut to 511 characters; vsnprintf still ends it with a null.
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    return text;
}

} // namespace

void CAERestoreRefusal::Begin() { current() = Refusal{}; }

korvo::Status CAERestoreRefusal::Reason(korvo::Status code, const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    const std::string text = formatted(format, args);
    va_end(args);
    korvo::core::systemLog("Restore refused (%d): %s", int(code), text.c_str());
    Refusal& refusal = current();
    if (refusal.reason.empty())
        refusal.reason = text;
    refusal.refused = true;
    return code;
}

korvo::Status CAERestoreRefusal::Where(korvo::Status code, const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    Refusal& refusal = current();
    // Text walks this list backwards: "strip 3" pushed before "track mixer" reads "track mixer,
    // strip 3".
    refusal.places.push_back(formatted(format, args));
    va_end(args);
    korvo::core::systemLog("Restore refused (%d) in %s", int(code), refusal.places.back().c_str());
    refusal.refused = true;
    return code;
}

std::string CAERestoreRefusal::Text()
{
    const Refusal& refusal = current();
    // The flag decides, not the strings: Where alone sets it too, so a refusal without a stated
    // reason still yields a sentence.
    if (!refusal.refused)
        return {};
    std::string text;
    for (auto place = refusal.places.rbegin(); place != refusal.places.rend(); ++place)
        text += (text.empty() ? "" : ", ") + *place;
    return text + (text.empty() ? "" : ": ") + (refusal.reason.empty() ? "a value can't be read" : refusal.reason);
}
