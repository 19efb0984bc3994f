/*
 * Holds one replaceable callback in a function-local static, constructed on first use; while it is
 * empty, revealing does nothing.
 */
#include "Sources/MixerView/Sections/StripLibraryHook.h"

namespace {

StripLibraryRevealer& installed()
{
    static StripLibraryRevealer revealer;
    return revealer;
}

} // namespace

void setStripLibraryRevealer(StripLibraryRevealer revealer) { installed() = std::move(revealer); }

void revealStripLibrary()
{
    if (const StripLibraryRevealer& reveal = installed())
        reveal();
}
