#pragma once
// Functions over the audio devices that the document model, the device profiles
// and the set-up windows share: names and UIDs, rates and buffer sizes, streams
// and channels, input data sources, the buffer size and I/O cycle usage the user
// chose per device (remembered in the user defaults and applied again before a
// session is built), display texts, and the audio set-up utility.
//
// Devices are those of the program's device system (DeviceSystem::shared()),
// named by their ID for this run and, across runs, by their UID. A direction
// flag selects the input section (true) or the output section (false). Getters
// never fail: they answer the documented fallback.
//
// Main thread only: the user defaults are written without further locking.

#include "Sources/Model/Document/UserDefaultsKeys.h"
#include "platform/audiodevice/DeviceTypes.h"
#include "platform/core/Status.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using AudioDeviceID = korvo::device::DeviceID;
using AudioStreamID = korvo::device::StreamID;

class StreamInfo;

// LaunchPortwell found no utility to run: none is configured.
inline constexpr korvo::Status kAudioSetupUtilityNotConfigured = korvo::fourcc("!stu");

// --- Identity and names ------------------------------------------------------------

std::optional<std::string> GetDeviceName(AudioDeviceID device);
std::optional<std::string> GetDeviceUID(AudioDeviceID device);
// 0 for an unknown UID.
AudioDeviceID GetDeviceForUID(std::string_view uid);
// 0 (and a log line) when there is none.
AudioDeviceID GetDefaultOutputDevice();
// The name of a device channel (1-based, as streams count them); the number as
// text when the device gives the channel no name.
std::string GetDeviceChannelName(std::uint32_t channel, AudioDeviceID device, bool isInput);

// --- Timing and format -------------------------------------------------------------

double GetDeviceNominalSampleRate(AudioDeviceID device); // 0 when unreadable
korvo::Status SetDeviceNominalSampleRate(AudioDeviceID device, double rate);
// The standard rates (8000 ... 192000 Hz) that lie in the device's ranges;
// nothing when the device has no ranges.
std::optional<std::vector<double>> GetDeviceNominalSampleRates(AudioDeviceID device);
std::uint32_t GetDeviceBufferFrameSize(AudioDeviceID device); // 0 when unreadable
// Sets the size and remembers it under the device's UID.
korvo::Status SetDeviceBufferFrameSize(std::uint32_t frames, AudioDeviceID device);
std::uint32_t GetDeviceLatency(AudioDeviceID device, bool isInput);
std::uint32_t GetDeviceSafetyOffset(AudioDeviceID device, bool isInput);
float GetDeviceIOCycleUsage(AudioDeviceID device); // 1.0 when unreadable
// Sets the usage clamped to 0..1 and remembers the value as passed.
korvo::Status SetDeviceIOCycleUsage(AudioDeviceID device, double usage);
// "44100 Hz".
std::string DeviceSampleRateText(AudioDeviceID device);
// "512" at full usage, else "512  (75% cpu usage)".
std::string DeviceBufferSizeText(AudioDeviceID device);

// --- Streams and channels ------------------------------------------------------------

std::uint32_t GetDeviceStreamCount(AudioDeviceID device, bool isInput);
// 0 when the index is not below the stream count.
AudioStreamID GetDeviceStreamID(AudioDeviceID device, bool isInput, std::uint32_t index);
std::optional<std::string> GetStreamName(AudioStreamID stream);
std::optional<std::string> GetDeviceStreamName(std::uint32_t index, AudioDeviceID device, bool isInput);
std::uint32_t GetStreamChannelCount(AudioStreamID stream);
std::uint32_t GetDeviceStreamChannelCount(AudioDeviceID device, std::uint32_t index, bool isInput);
// The device channel of the stream's first channel, 1-based; 0 on error.
std::uint32_t GetStreamStartingChannel(AudioStreamID stream);
std::uint32_t GetDeviceChannelCount(AudioDeviceID device, bool isInput);
std::uint32_t GetDeviceInputChannelCount(AudioDeviceID device);
std::uint32_t GetDeviceOutputChannelCount(AudioDeviceID device);
// One StreamInfo per stream of the section, numbered in order; nothing when
// the device is unknown.
std::optional<std::vector<std::shared_ptr<StreamInfo>>> GetDeviceStreamInfos(AudioDeviceID device, bool isInput);

// --- Input data sources --------------------------------------------------------------

// The device's status; a device that is not present: its error.
korvo::Status SetDeviceInputDataSource(std::uint32_t dataSourceID, AudioDeviceID device);

// The content of a data-source pop-up: the interface shows it as a menu.
struct DataSourcePopup {
    struct Item {
        std::string title;
        std::int64_t tag = 0;
    };
    std::vector<Item> items;
    bool enabled = true;
    std::optional<std::size_t> selectedIndex;

    void removeAllItems();
    void addItem(std::string title, std::int64_t tag = 0);
    // False when no item has the tag.
    bool selectItemWithTag(std::int64_t tag);
};

// Fills the pop-up with the input section's data sources (tag = source ID) and
// selects the current one; a device without a choice of sources gets the
// single disabled item "Default". Answers the status of the last read.
korvo::Status FillDataSourcePopup(DataSourcePopup& popup, AudioDeviceID device);

// --- Remembered settings --------------------------------------------------------------

// Applies the remembered buffer sizes and I/O cycle usages to the devices that
// are present. Called in this order before a session is built.
void ApplySavedBufferFrameSizes();
void ApplySavedIOCycleUsage();

// --- Set-up utility ---------------------------------------------------------------------

// Starts the audio set-up utility named by the user default
// korvo::prefkey::kAudioSetupUtilityPath as a separate process (no shell), with the
// arguments "-audiodevice" and the UID when one is given. 0 when it started;
// kAudioSetupUtilityNotConfigured when none is configured; -43 when the file is
// not an executable; -1 when it could not be started.
korvo::Status LaunchPortwell(const std::optional<std::string>& deviceUID);
