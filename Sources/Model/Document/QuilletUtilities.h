#pragma once
// Helpers the whole program shares: text forms of four-character codes, the
// elements and channel counts of a unit, fader volumes and decibels, MIDI
// controller names and strip event modes, a modal alert, audio-file error texts,
// the saved form of window frames and the short text of a channel list.
//
// Window geometry is handled over plain rectangles (screen coordinates with the
// origin at the bottom left, y growing upwards) so that it needs no window
// system; the interface hands in the frames of its windows and screens. The
// alert goes through a runner that the interface installs (SetAlertRunner).
//
// Everything here is for the main thread.

#include "engine/utility/CAAudioUnit.h"
#include "platform/core/Geometry.h"
#include "platform/core/Status.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

class CAEMIDIController;
class Track;

// --- Four-character codes ------------------------------------------------------

// The code's four bytes in memory order (so 'aufx' gives "xfua" on this
// little-endian machine), decoded as Mac OS Roman. The component cache keys
// depend on this order.
std::string OSTypeToString(OSType code);
// The inverse: the first four bytes of the text's Mac OS Roman form copied into
// the code in memory order; missing bytes are 0. Characters without a Mac OS
// Roman form end the conversion.
OSType StringToOSType(std::string_view text);

// --- Elements and channels of a unit ------------------------------------------

class QuilletUtilities {
public:
    // The element count of the input or output scope; 0 (and a log line) when
    // it cannot be read.
    static std::uint32_t numberOfElementsForAudioUnit(const CAAudioUnit& unit, bool isInput);
    // The element's name; nothing when the unit gives it none.
    static std::optional<std::string> nameOfElementForAudioUnit(const CAAudioUnit& unit, std::uint32_t element,
                                                                bool isInput);
};

std::uint32_t GetAudioUnitInputElementCount(const CAAudioUnit& unit);
std::uint32_t GetAudioUnitOutputElementCount(const CAAudioUnit& unit);
std::optional<std::string> GetAudioUnitInputElementName(const CAAudioUnit& unit, std::uint32_t element);
std::optional<std::string> GetAudioUnitOutputElementName(const CAAudioUnit& unit, std::uint32_t element);
// Channels of element 0 of the scope; 2 when the format cannot be read.
std::uint32_t GetAudioUnitInputChannelCount(const CAAudioUnit& unit);
std::uint32_t GetAudioUnitOutputChannelCount(const CAAudioUnit& unit);
// Reads the element's format, replaces its channel count and writes it back;
// the first failing status, or 0.
korvo::Status SetAudioUnitElementChannelCount(CAAudioUnit& unit, std::uint32_t element, std::uint32_t channels,
                                              bool isInput);
// The channel count the element can take nearest to `wanted`: wanted when the
// unit can do it, else 2, else 1, else the element's present count.
std::uint32_t FitElementChannelCount(const CAAudioUnit& unit, std::uint32_t element, bool isInput,
                                     std::uint32_t wanted);

// --- Levels and angles ----------------------------------------------------------

// A fader volume v has the level 20 log10(v^2) dB. Silence (v = 0, or below
// 0.001) is +infinity; callers test for a value above the largest finite double.
double VolumeToDecibels(double volume);
// 0 for the silence marker, for levels below -96 dB and for NaN.
double DecibelsToVolume(double decibels);
// "%4.1f" of the level, followed by " db" (localised) when withUnit; silence is
// the localised "-\u221E" (and " db").
std::string VolumeToDecibelString(bool withUnit, double volume);
std::string VolumeToDecibelStringWithUnit(double volume);
// Drops a trailing localised "db", then reads a leading decimal number (0 when
// there is none).
double DecibelStringToValue(std::string_view text);
double DegreesToRadians(double degrees);
double RadiansToDegrees(double radians);

// --- MIDI ---------------------------------------------------------------------------

// The display name of a controller number (its low 16 bits), or the number.
std::string MIDIControllerName(long controller);
// The other mode of a strip MIDI event (CAEMIDIAction): mute <-> toggle mute,
// solo <-> toggle solo, set output n <-> toggle output n; others unchanged.
std::int32_t SwapMIDIEventToggleMode(std::int32_t eventType);

// Moves a unit that takes MIDI (an instrument or music effect in the track's
// strip) to another MIDI source of the process-wide controller list: to any
// source when toAny, else to the source's controller, or to no source when it
// is null. Moving to where the unit is already does nothing. 0, or the
// engine's failure (also logged).
korvo::Status SetMIDIEffectSource(const CAAudioUnit& unit, const Track& track, CAEMIDIController* source,
                                  bool toAny);

// --- Alerts ------------------------------------------------------------------------

// Which button ended an alert.
inline constexpr int kAlertDefaultReturn = 1;
inline constexpr int kAlertAlternateReturn = 0;

struct AlertRequest {
    std::string message;
    std::string informativeText;
    std::string defaultButton;
    std::optional<std::string> alternateButton;
};

// Shows a modal alert and answers kAlertDefaultReturn or kAlertAlternateReturn.
using AlertRunner = std::function<int(const AlertRequest&)>;

// Installs the runner the interface provides (an empty one restores the default,
// which writes the alert to the system log and answers the default button).
// Returns the runner installed before.
AlertRunner SetAlertRunner(AlertRunner runner);

// Shows a modal alert with these texts (the informative text verbatim) and
// answers which button ended it.
int RunAlert(const std::string& message, const std::string& informativeText, const std::string& defaultButton,
             const std::optional<std::string>& alternateButton = std::nullopt);

// --- Texts ----------------------------------------------------------------------------

// The text of an audio-file status ("Unspecified Error" for unknown ones).
std::string AudioFileErrorString(korvo::Status status);
// The horizontal ellipsis, U+2026.
const std::string& EllipsisString();

// The channels as a short 1-based list, runs joined: 0, 1, 2, 4 gives "1-3,5".
// Nothing for an empty list.
std::optional<std::string> ChannelListText(std::span<const std::int64_t> channels);

// --- Window frames -------------------------------------------------------------------

// One screen: its whole frame and the part windows may use (below the menu bar).
struct ScreenGeometry {
    korvo::core::Rect frame;
    korvo::core::Rect visibleFrame;
};

// A window frame in its saved form: x, the distance from the top edge of the
// window's screen down to the window's top edge, width and height.
korvo::core::Rect WindowFrameWithTopOffset(const korvo::core::Rect& windowFrame, const korvo::core::Rect& screenFrame);
// A saved frame placed back on the screens (in the platform's order) so that it
// is visible: on the first screen it meets, else on the last one, moved inside
// it (22 points in from its edges) when it does not show there; a width or
// height larger than that screen's visible area is fitted to it (a frame saved
// on a larger screen). With no screens the saved values come back unchanged.
korvo::core::Rect ConstrainSavedFrameToScreens(const korvo::core::Rect& savedFrame,
                                               std::span<const ScreenGeometry> screens);
// A frame in screen coordinates (origin at the bottom left of the first
// screen, as the windows' frames stored in the user defaults are) placed back
// on the screens by the same rule: it keeps its distance from the first
// screen's top edge where it meets that screen.
korvo::core::Rect ConstrainFrameToScreens(const korvo::core::Rect& frame, std::span<const ScreenGeometry> screens);
