#pragma once
// The standard mix map between two channel layouts: the fixed gains that feed
// the channels of one layout into those of another when nothing is panned (for
// example a strip whose panner is bypassed, or a strip wider than its bus).
//
//   float gains[2 * 6];
//   MatrixMixMap(stereo, 2, fivePointOne, 6, gains);   // L -> L, R -> R
//   float fromLtoC = gains[0 * 6 + 2];                 // input 0 to output 2
//
// Channels are matched by label, so a pure reordering of the same labels routes
// every channel to the channel with its label at unity gain. A label the output
// lacks folds into its neighbours: left-side labels into L (or into mono or
// centre at -3 dB), right-side labels into R, mono into centre and centre into
// mono (or either into L and R at -3 dB), the centre surrounds and tops into L
// and R at -3 dB (or into mono or centre); LFE and every other unmatched label
// are dropped. Discrete, unknown and unlabelled channels go by index, and so
// does every channel when the output has only such channels (a ring of speakers
// placed by coordinates). Nothing here allocates.

#include "platform/core/AudioTypes.h"
#include "platform/core/Status.h"

#include <cstdint>

// Fills inputChannels x outputChannels gains, input-major: gains[i * outputChannels + j]
// is the gain from input channel i to output channel j. The layouts must have the
// channel counts given; otherwise, for an empty or undescribable layout or one of
// more than 32 channels, it fails and writes nothing.
korvo::Status MatrixMixMap(const korvo::ChannelLayout* input, std::uint32_t inputChannels,
                           const korvo::ChannelLayout* output, std::uint32_t outputChannels, float* gains);
