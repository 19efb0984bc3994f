#pragma once
// How much a saved session or strip may ask the engine to build. Everything a
// restore reads may come from a file of unknown origin; these bounds lie far
// beyond what a console holds, and a document that asks for more is refused
// with one message before anything is built for it. (The strip's own bound,
// CAEffectStripBase::kMaxInserts, is what the console shows.)

#include "platform/audiounit/Types.h"

#include <cstddef>

// Sources in one source list ("au source list", "synth list").
inline constexpr std::size_t kMaxRestoredSources = 1024;
// Strips in one mixer (tracks, returns).
inline constexpr std::size_t kMaxRestoredStrips = 1024;
// MIDI mappings of one unit ("midi param mappings", "midi control mappings"),
// and MIDI controller entries of one strip or of the session ("midi").
inline constexpr std::size_t kMaxRestoredMIDIMappings = korvo::au::maxParameterMIDIMappings;
