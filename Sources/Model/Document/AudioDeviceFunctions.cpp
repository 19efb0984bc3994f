/*
 * Answers questions about audio devices and their streams by ID, changes device settings and
 * remembers two of them per device UID. Device functions resolve the ID through presentDevice at
 * each call, so a device that has gone yields a neutral value, an empty optional or badDevice.
 * Stream functions get only a stream ID and search the present devices for its owner through
 * findStream. Buffer size and I/O usage are stored in the user defaults once the device has
 * accepted them, and the two ApplySaved functions set them again on the devices present when they
 * are called.
 */
#include "Sources/Model/Document/AudioDeviceFunctions.h"

#include "Sources/Model/DataObjects/StreamInfo.h"
#include "platform/app/Localization.h"
#include "platform/app/UserDefaults.h"
#include "platform/audiodevice/DeviceSystem.h"
#include "platform/core/Log.h"
#include "platform/core/Value.h"

#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace prefkey = korvo::prefkey;

namespace {

using korvo::device::Device;
using korvo::device::DeviceSystem;
using korvo::device::Direction;

Direction directionFor(bool isInput)
{
    return isInput ? Direction::input : Direction::output;
}

// The device when it is present; null otherwise.
std::shared_ptr<Device> presentDevice(AudioDeviceID id)
{
    if (id == korvo::device::noDevice)
        return nullptr;
    std::shared_ptr<Device> device = DeviceSystem::shared().device(id);
    // A device object that is no longer alive counts as missing, so callers need only a null
    // check.
    return device && device->isAlive() ? device : nullptr;
}

// The stream with that ID among the present devices' streams.
std::optional<korvo::device::StreamInfo> findStream(AudioStreamID stream)
{
    // 0 is what GetDeviceStreamID answers when it finds nothing, so a failed lookup can be passed
    // straight on and ends here.
    if (stream == 0)
        return std::nullopt;
    DeviceSystem& system = DeviceSystem::shared();
    // A stream ID doesn't say which device owns it, so both directions of each present device are
    // searched. The match is returned as a copy and doesn't depend on the device object
    // afterwards.
    for (const AudioDeviceID id : system.devices()) {
        const std::shared_ptr<Device> device = presentDevice(id);
        if (!device)
            continue;
        for (const Direction d : {Direction::input, Direction::output})
            for (const korvo::device::StreamInfo& s : device->streams(d))
                if (s.id == stream)
                    return s;
    }
    return std::nullopt;
}

// Arguments go through C varargs, so pass only plain numbers and C strings that match the format.
std::string format(const char* fmt, auto... args)
{
    char buffer[128];
    const int n = std::snprintf(buffer, sizeof buffer, fmt, args...);
    // snprintf reports the length the whole text would have had, not what fitted. A 200-character
    // result is therefore cut to the 127 characters in the buffer, and a negative result gives an
    // empty string.
    return n < 0 ? std::string() : std::string(buffer, std::min(std::size_t(n), sizeof buffer - 1));
}

// A copy of a remembered-settings dictionary of the user defaults (empty when missing).
korvo::core::Ref<korvo::core::MutableDictionary> rememberedSettings(const char* key)
{
    // Changes to the copy reach the defaults only when the caller sets it under the key again.
    if (auto stored = korvo::app::UserDefaults::standard().dictionaryForKey(key))
        return stored->mutableCopy();
    return korvo::core::MutableDictionary::create();
}

// The only rates GetDeviceNominalSampleRates can offer; their rising order is also the order of
// its result.
constexpr double kStandardRates[] = {8000,  11025, 12000, 16000, 22050,  24000,  32000, 44100,
                                     48000, 64000, 88200, 96000, 128000, 176400, 192000};

} // namespace

// --- Identity and names ------------------------------------------------------------------

std::optional<std::string> GetDeviceName(AudioDeviceID id)
{
    const auto device = presentDevice(id);
    if (!device)
        return std::nullopt;
    std::string name = device->name();
    if (name.empty())
        return std::nullopt;
    return name;
}

std::optional<std::string> GetDeviceUID(AudioDeviceID id)
{
    const auto device = presentDevice(id);
    if (!device || device->uid().empty())
        return std::nullopt;
    return device->uid();
}

AudioDeviceID GetDeviceForUID(std::string_view uid)
{
    return DeviceSystem::shared().deviceForUID(uid);
}

AudioDeviceID GetDefaultOutputDevice()
{
    const AudioDeviceID id = DeviceSystem::shared().defaultOutputDevice();
    // The failure is only logged, and the caller still gets noDevice and has to check for it.
    if (id == korvo::device::noDevice)
        korvo::core::systemLog("Error getting default output device: %ld", long(korvo::device::error::badDevice));
    return id;
}

std::string GetDeviceChannelName(std::uint32_t channel, AudioDeviceID id, bool isInput)
{
    if (const auto device = presentDevice(id))
        if (auto name = device->channelName(directionFor(isInput), channel); name && !name->empty())
            return *name;
    // Missing device, missing name and empty name all fall back to the number as passed in:
    // channel 3 becomes "3".
    return format("%ld", long(channel));
}

// --- Timing and format --------------------------------------------------------------------

double GetDeviceNominalSampleRate(AudioDeviceID id)
{
    const auto device = presentDevice(id);
    return device ? device->nominalSampleRate() : 0.0;
}

korvo::Status SetDeviceNominalSampleRate(AudioDeviceID id, double rate)
{
    const auto device = presentDevice(id);
    return device ? device->setNominalSampleRate(rate) : korvo::device::error::badDevice;
}

std::optional<std::vector<double>> GetDeviceNominalSampleRates(AudioDeviceID id)
{
    const auto device = presentDevice(id);
    if (!device) {
        korvo::core::systemLog("Error getting info for nominal sample rates: %ld",
                               long(korvo::device::error::badDevice));
        return std::nullopt;
    }
    const std::vector<korvo::device::SampleRateRange> ranges = device->availableSampleRates();
    // No ranges at all gives no list, whereas ranges that hold none of the standard rates, such as
    // a fixed 50000, give an empty one.
    if (ranges.empty())
        return std::nullopt;
    std::vector<double> rates;
    for (const double rate : kStandardRates)
        for (const auto& range : ranges)
            if (range.contains(rate)) {
                rates.push_back(rate);
                // Stops at the first range that fits, so a rate is listed once even when ranges
                // overlap: 44100 to 48000 together with 48000 to 96000 doesn't list 48000 twice.
                break;
            }
    return rates;
}

std::uint32_t GetDeviceBufferFrameSize(AudioDeviceID id)
{
    const auto device = presentDevice(id);
    return device ? device->bufferFrameSize() : 0;
}

korvo::Status SetDeviceBufferFrameSize(std::uint32_t frames, AudioDeviceID id)
{
    const auto device = presentDevice(id);
    if (!device)
        return korvo::device::error::badDevice;
    // Any status other than zero is an error and returns before the defaults are touched, so a
    // size the device refused is never remembered.
    if (const korvo::Status s = device->setBufferFrameSize(frames))
        return s;
    // Settings are keyed by UID. Without one the change still holds on the device, but there is
    // nothing to remember it under.
    if (device->uid().empty())
        return korvo::status::ok;
    auto settings = rememberedSettings(prefkey::kDeviceFramesPreferences);
    // Skips the write when the same whole number is already stored. A size stored as a real number
    // is replaced by an integer even if the two are equal.
    if (const auto* stored = settings->get<korvo::core::Number>(device->uid());
        stored && !stored->isReal() && stored->uint64() == frames)
        return korvo::status::ok;
    settings->set(device->uid(), korvo::core::Number::fromUInt32(frames));
    korvo::app::UserDefaults::standard().set(prefkey::kDeviceFramesPreferences, settings);
    return korvo::status::ok;
}

std::uint32_t GetDeviceLatency(AudioDeviceID id, bool isInput)
{
    const auto device = presentDevice(id);
    return device ? device->latency(directionFor(isInput)) : 0;
}

std::uint32_t GetDeviceSafetyOffset(AudioDeviceID id, bool isInput)
{
    const auto device = presentDevice(id);
    return device ? device->safetyOffset(directionFor(isInput)) : 0;
}

float GetDeviceIOCycleUsage(AudioDeviceID id)
{
    const auto device = presentDevice(id);
    // A missing device reports full usage, which DeviceBufferSizeText shows as no usage note at
    // all.
    return device ? device->ioCycleUsage() : 1.0f;
}

korvo::Status SetDeviceIOCycleUsage(AudioDeviceID id, double usage)
{
    const auto device = presentDevice(id);
    if (!device)
        return korvo::device::error::badDevice;
    // NaN has no place in an ordering, so it bypasses the clamp and is left for the device to
    // answer with its status.
    const double clamped = std::isnan(usage) ? usage : std::clamp(usage, 0.0, 1.0);
    if (const korvo::Status s = device->setIOCycleUsage(float(clamped)))
        return s;
    if (device->uid().empty())
        return korvo::status::ok;
    auto settings = rememberedSettings(prefkey::kDeviceIOUsagePreferences);
    if (const auto* stored = settings->get<korvo::core::Number>(device->uid());
        stored && stored->float64() == usage)
        return korvo::status::ok;
    // Stores the caller's value, not the clamped one: 1.5 sets the device to 1.0 but is remembered
    // as 1.5, and ApplySavedIOCycleUsage limits it again when it is applied.
    settings->set(device->uid(), korvo::core::Number::fromFloat64(usage));
    korvo::app::UserDefaults::standard().set(prefkey::kDeviceIOUsagePreferences, settings);
    return korvo::status::ok;
}

std::string DeviceSampleRateText(AudioDeviceID id)
{
    // A missing device has rate 0 and so reads "0 Hz".
    return format("%.0f Hz", GetDeviceNominalSampleRate(id));
}

std::string DeviceBufferSizeText(AudioDeviceID id)
{
    const long frames = long(GetDeviceBufferFrameSize(id));
    const float usage = GetDeviceIOCycleUsage(id);
    // Full usage means there is no limit worth showing, so only the frame count appears.
    if (usage == 1.0f)
        return format("%ld", frames);
    // The percentage is cut, not rounded: 512 frames at 0.755 reads "512  (75% cpu usage)".
    return format("%ld  (%ld%% cpu usage)", frames, long(usage * 100.0f));
}

// --- Streams and channels ----------------------------------------------------------------------

std::uint32_t GetDeviceStreamCount(AudioDeviceID id, bool isInput)
{
    const auto device = presentDevice(id);
    return device ? std::uint32_t(device->streams(directionFor(isInput)).size()) : 0;
}

AudioStreamID GetDeviceStreamID(AudioDeviceID id, bool isInput, std::uint32_t index)
{
    const auto device = presentDevice(id);
    if (!device)
        return 0;
    const auto streams = device->streams(directionFor(isInput));
    // The index counts from 0 within one direction; past the end the answer is 0, the same as for
    // a missing device.
    return index < streams.size() ? streams[index].id : 0;
}

std::optional<std::string> GetStreamName(AudioStreamID stream)
{
    const auto info = findStream(stream);
    if (!info || info->name.empty())
        return std::nullopt;
    return info->name;
}

std::optional<std::string> GetDeviceStreamName(std::uint32_t index, AudioDeviceID id, bool isInput)
{
    return GetStreamName(GetDeviceStreamID(id, isInput, index));
}

std::uint32_t GetStreamChannelCount(AudioStreamID stream)
{
    const auto info = findStream(stream);
    return info ? info->channels : 0;
}

std::uint32_t GetDeviceStreamChannelCount(AudioDeviceID id, std::uint32_t index, bool isInput)
{
    return GetStreamChannelCount(GetDeviceStreamID(id, isInput, index));
}

std::uint32_t GetStreamStartingChannel(AudioStreamID stream)
{
    const auto info = findStream(stream);
    return info ? info->startingChannel : 0;
}

std::uint32_t GetDeviceChannelCount(AudioDeviceID id, bool isInput)
{
    const auto device = presentDevice(id);
    if (!device)
        return 0;
    // Adds up the streams of one direction: streams of 2, 2 and 8 channels make 12.
    std::uint32_t total = 0;
    for (const auto& s : device->streams(directionFor(isInput)))
        total += s.channels;
    return total;
}

std::uint32_t GetDeviceInputChannelCount(AudioDeviceID id)
{
    return GetDeviceChannelCount(id, true);
}

std::uint32_t GetDeviceOutputChannelCount(AudioDeviceID id)
{
    return GetDeviceChannelCount(id, false);
}

std::optional<std::vector<std::shared_ptr<StreamInfo>>> GetDeviceStreamInfos(AudioDeviceID id, bool isInput)
{
    const auto device = presentDevice(id);
    // No list means the device is missing; a present device without streams on this side gives an
    // empty list.
    if (!device)
        return std::nullopt;
    std::vector<std::shared_ptr<StreamInfo>> infos;
    for (const auto& s : device->streams(directionFor(isInput))) {
        // The stream's starting channel counts from 1; 0 means it could not be read.
        const std::uint32_t start = GetStreamStartingChannel(s.id);
        // Turns the start into a zero-based one: starting channel 3 with 2 channels becomes first
        // channel 2, length 2. The test for 0 matters because the type is unsigned, and 0 - 1
        // would wrap to 4294967295.
        const korvo::core::Range channels{start > 0 ? start - 1 : 0, GetStreamChannelCount(s.id)};
        auto info = std::make_shared<StreamInfo>(s.id, GetStreamName(s.id), channels);
        // The size before the push is the entry's own position, so indexes run 0, 1, 2 in stream
        // order.
        info->setIndex(std::int64_t(infos.size()));
        infos.push_back(std::move(info));
    }
    return infos;
}

// --- Input data sources ------------------------------------------------------------------------

korvo::Status SetDeviceInputDataSource(std::uint32_t dataSourceID, AudioDeviceID id)
{
    const auto device = presentDevice(id);
    return device ? device->setCurrentDataSource(Direction::input, dataSourceID) : korvo::device::error::badDevice;
}

void DataSourcePopup::removeAllItems()
{
    items.clear();
    // Cleared along with the items, so the selection can't point into an empty list and the next
    // item added becomes selected.
    selectedIndex.reset();
}

void DataSourcePopup::addItem(std::string title, std::int64_t tag)
{
    items.push_back({std::move(title), tag});
    // The first item added is selected at once; later ones leave the selection as it is.
    if (!selectedIndex)
        selectedIndex = 0;
}

bool DataSourcePopup::selectItemWithTag(std::int64_t tag)
{
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].tag == tag) {
            selectedIndex = i;
            return true;
        }
    // An unknown tag leaves the earlier selection in place.
    return false;
}

korvo::Status FillDataSourcePopup(DataSourcePopup& popup, AudioDeviceID id)
{
    popup.removeAllItems();
    // Stays disabled until the sources have been read, so the early return below leaves a popup
    // that shows its one item but offers no choice.
    popup.enabled = false;
    const auto device = presentDevice(id);
    std::vector<korvo::device::DataSource> sources;
    korvo::Status s = device ? device->dataSources(Direction::input, sources) : korvo::device::error::badDevice;
    if (s != korvo::status::ok) {
        popup.addItem(korvo::app::localizedString("Default"));
        return s;
    }
    for (const auto& source : sources) {
        std::string name;
        s = device->dataSourceName(Direction::input, source.id, name);
        // A name that can't be read ends the list here; the items already added stay.
        if (s != korvo::status::ok)
            break;
        // The source ID serves as the tag, which is how the current source is found again below.
        popup.addItem(std::move(name), source.id);
    }
    popup.enabled = true;
    std::uint32_t current = 0;
    s = device->currentDataSource(Direction::input, current);
    // If the current source can't be read or isn't listed, the selection stays on the first item.
    if (s == korvo::status::ok)
        popup.selectItemWithTag(current);
    return s;
}

// --- Remembered settings -------------------------------------------------------------------------

void ApplySavedBufferFrameSizes()
{
    const auto settings = korvo::app::UserDefaults::standard().dictionaryForKey(prefkey::kDeviceFramesPreferences);
    if (!settings)
        return;
    for (const auto& [uid, value] : settings->entries()) {
        const AudioDeviceID id = GetDeviceForUID(uid);
        const auto* number = korvo::core::valueCast<korvo::core::Number>(value.get());
        const auto device = presentDevice(id);
        // An entry whose device isn't present is skipped but stays stored, so it can still be
        // applied by a later call when the device is back.
        if (!device || !number)
            continue;
        // The whole stored size: nothing outside 1 .. 2^32 - 1 frames is applied.
        const double frames = number->isReal() ? std::floor(number->float64()) : double(number->sint64());
        // Checked as a double before the cast, because converting an out-of-range value to an
        // unsigned integer is undefined. 512.7 has been floored to 512 and passes, 0.5 has become
        // 0 and fails, and the negated form also turns away NaN.
        if (!(frames >= 1 && frames <= double(std::numeric_limits<std::uint32_t>::max())))
            continue;
        // Goes to the device directly, not through SetDeviceBufferFrameSize, so the defaults
        // aren't written while their entries are being walked. A refusal is ignored and the next
        // device still gets its turn.
        device->setBufferFrameSize(std::uint32_t(frames));
    }
}

void ApplySavedIOCycleUsage()
{
    const auto settings = korvo::app::UserDefaults::standard().dictionaryForKey(prefkey::kDeviceIOUsagePreferences);
    if (!settings)
        return;
    for (const auto& [uid, value] : settings->entries()) {
        const AudioDeviceID id = GetDeviceForUID(uid);
        const auto* number = korvo::core::valueCast<korvo::core::Number>(value.get());
        const auto device = presentDevice(id);
        if (!device || !number)
            continue;
        const float usage = number->float32();
        // Written as a negation so that NaN is skipped along with zero and negative values; a
        // stored 1.5 passes and is applied as 1.0.
        if (!(usage > 0))
            continue;
        // Remembered as passed in; applied within the range a device takes.
        device->setIOCycleUsage(std::min(usage, 1.0f));
    }
}

// --- Set-up utility --------------------------------------------------------------------------------

korvo::Status LaunchPortwell(const std::optional<std::string>& deviceUID)
{
    const auto path = korvo::app::UserDefaults::standard().stringForKey(prefkey::kAudioSetupUtilityPath);
    // A missing path and an empty one both count as not configured, which has its own status so
    // that callers can tell it from a wrong path.
    if (!path || path->empty()) {
        korvo::core::systemLog("No audio set-up utility is configured (user default \"%s\")",
                               prefkey::kAudioSetupUtilityPath);
        return kAudioSetupUtilityNotConfigured;
    }
    const QString program = QString::fromStdString(*path);
    const QFileInfo file(program);
    // Directories can carry the execute permission too, so isExecutable alone would let one
    // through.
    if (!file.isFile() || !file.isExecutable()) {
        korvo::core::systemLogText("The audio set-up utility is not an executable file: " + *path);
        return korvo::status::fileNotFound;
    }
    QStringList arguments;
    // Without a UID the utility is started with no arguments.
    if (deviceUID)
        arguments << QStringLiteral("-audiodevice") << QString::fromStdString(*deviceUID);
    // An argument list, never a command line: the UID reaches the utility as one argument.
    if (!QProcess::startDetached(file.absoluteFilePath(), arguments))
        return korvo::status::generalFailure;
    // Success means only that the process was started. It runs detached, so nothing here learns
    // how it ends or whether it accepted the device.
    return korvo::status::ok;
}
