#include "Sources/Model/Document/DocumentRecording.h"

#include "Sources/Model/Document/DocumentServices.h"
#include "Sources/Model/Document/DocumentWindowController.h"
#include "Sources/Model/Document/QuilletUtilities.h"
#include "Sources/Model/Document/TrackDocument.h"
#include "Sources/Model/Document/UserDefaultsKeys.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "engine/CAEFileRecorder.h"
#include "engine/CAESessionOutput.h"
#include "platform/app/Localization.h"
#include "platform/app/NotificationCenter.h"
#include "platform/app/UserDefaults.h"
#include "platform/core/Log.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <iterator>
#include <cstdlib>

namespace file = korvo::file;
using korvo::StreamDescription;

namespace {

korvo::app::UserDefaults& defaults()
{
    return korvo::app::UserDefaults::standard();
}

std::filesystem::path homeFolder()
{
    const char* home = std::getenv("HOME");
    return home ? std::filesystem::path(home) : std::filesystem::current_path();
}

std::string timeId()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%02d-%02d-%02d-%03d", local.tm_hour, local.tm_min, local.tm_sec, int(ms));
    return text;
}

// The counter style's id: three digits at least ("001"), as the recording
// preferences show it.
std::string counterId(std::uint64_t n)
{
    char text[24];
    std::snprintf(text, sizeof text, "%03llu", static_cast<unsigned long long>(n));
    return text;
}

// Automatic names tried before giving up (every one of them taken).
constexpr std::uint64_t kMaxAutomaticNames = 100000;

} // namespace

double MeterTimerInterval(std::int64_t rate)
{
    // A timer of no interval (a rate of thousands) fired at every turn of the
    // main loop and kept a processor busy.
    constexpr int highest = *std::max_element(std::begin(kMeterRefreshRates), std::end(kMeterRefreshRates));
    return rate > 0 ? 1.0 / double(std::min<std::int64_t>(rate, highest)) : 0.04;
}

std::string alphaStringFromNumber(std::uint64_t number)
{
    std::string letters;
    do {
        letters.insert(letters.begin(), char('A' + number % 26));
        number /= 26;
    } while (number > 0);
    return letters;
}

std::string RecordingExtension(std::int64_t format)
{
    switch (format) {
    case 0:
    case 1: return ".aif";
    case 2:
    case 3:
    case 5:
    case 6:
    case kRecordingFormatCAFFloat: return ".caf";
    default: return "";
    }
}

std::string RecordingBaseName()
{
    return defaults().stringForKey(korvo::prefkey::kRecordingFileName).value_or(korvo::app::localizedString("Korvo Recording"));
}

StreamDescription RecordingFormat(std::int64_t format, double sampleRate, std::uint32_t channels)
{
    StreamDescription d;
    d.sampleRate = sampleRate;
    d.channelsPerFrame = channels;
    if (format == 5 || format == 6) {
        d.formatID = korvo::format::appleLossless;
        d.formatFlags = format == 5 ? 1 : 3;
        d.framesPerPacket = 4096;
        return d;
    }
    if (format == kRecordingFormatCAFFloat) {
        d.formatID = korvo::format::linearPCM;
        d.formatFlags = korvo::formatFlags::isFloat | korvo::formatFlags::isBigEndian | korvo::formatFlags::isPacked;
        d.framesPerPacket = 1;
        d.bitsPerChannel = 32;
        d.bytesPerFrame = d.bytesPerPacket = channels * 4;
        return d;
    }
    const std::uint32_t bits = (format == 0 || format == 2) ? 16 : (format == 1 || format == 3) ? 24 : 0;
    d.formatID = korvo::format::linearPCM;
    d.formatFlags = 14; // big-endian, signed integer, packed
    d.framesPerPacket = 1;
    d.bitsPerChannel = bits;
    d.bytesPerFrame = d.bytesPerPacket = channels * (bits / 8);
    return d;
}

DocumentRecorder::~DocumentRecorder()
{
    mCountdown.reset();
    mMeteringTimer.reset();
    mWriteWatch.reset();
    // Nobody is told any more: what was written is kept.
    while (!mFiles.empty())
        finishOutput(mFiles.begin()->first);
}

std::filesystem::path DocumentRecorder::filePath(std::uint32_t output) const
{
    const auto found = mFiles.find(output);
    return found == mFiles.end() ? std::filesystem::path() : found->second->path();
}

void DocumentRecorder::showMessage(const std::optional<std::string>& text)
{
    for (DocumentWindowController* controller : mDocument.windowControllers())
        controller->showRecordingMessage(text);
}

void DocumentRecorder::hideMessage()
{
    for (DocumentWindowController* controller : mDocument.windowControllers())
        controller->hideRecordingMessage();
}

void DocumentRecorder::startRecordingTrack(std::uint32_t output, RecordButton* button)
{
    if (mRecordingBuses.count(output))
        return;
    if (!mFiles.count(output)) {
        // One panel at a time: a start while it asks is refused.
        const FileStep step = mAsking ? FileStep::refused : prepareFile(output, button);
        if (step == FileStep::refused) {
            if (button)
                button->setState(0);
            return;
        }
        if (step == FileStep::asked)
            return; // the panel's end goes on, or went on already
    }
    beginRecorder(output, button);
}

void DocumentRecorder::beginRecorder(std::uint32_t output, RecordButton* button)
{
    MasterBus* master = mDocument.firstMasterBus();
    CAESessionOutput* session = master ? master->sessionOutput() : nullptr;
    if (!session || session->CreateRecorder(output, mFiles[output].get()) != 0) {
        korvo::core::systemLog("Error creating the recorder of output %u", unsigned(output));
        closeFile(output);
        if (button)
            button->setState(0);
        return;
    }
    if (button) {
        button->setState(1);
        button->setEnabled(true);
    }
    const bool othersRecording = !mRecordingBuses.empty();
    mRecordingBuses[output] = button;
    updateWriteWatch();
    if (othersRecording) {
        // Joins at once; during a count-in, its end starts it with the others.
        if (!isCountingIn())
            session->StartRecording(output, true);
        return;
    }
    mCurrentDelay = defaults().integerForKey(korvo::prefkey::kRecordingDelay);
    if (mCurrentDelay > 0) {
        mCountdownButton = button;
        mCountdown = korvo::app::Timer::repeating(korvo::app::Timer::Interval(1.0), [this] { updateRecordState(); });
        if (button)
            button->setLabel(std::to_string(mCurrentDelay));
        showMessage("Recording in " + std::to_string(mCurrentDelay) + "...");
    } else {
        startAll(button);
    }
}

void DocumentRecorder::startAll(RecordButton* button)
{
    if (MasterBus* master = mDocument.firstMasterBus())
        if (CAESessionOutput* session = master->sessionOutput())
            session->StartAllRecordings();
    if (button)
        button->restoreDefaultRecordButtonTitle();
    showMessage(std::nullopt);
}

void DocumentRecorder::updateRecordState()
{
    --mCurrentDelay;
    if (mCurrentDelay < 0) {
        mCountdown.reset();
        return;
    }
    if (mCurrentDelay > 0) {
        if (mCountdownButton)
            mCountdownButton->setLabel(std::to_string(mCurrentDelay));
        showMessage("Recording in " + std::to_string(mCurrentDelay) + "...");
        return;
    }
    // Destroying the timer from its own callback is allowed.
    mCountdown.reset();
    startAll(mCountdownButton);
}

DocumentRecorder::FileStep DocumentRecorder::prepareFile(std::uint32_t output, RecordButton* button)
{
    const std::int64_t format = defaults().integerForKey(korvo::prefkey::kRecordingFormat);
    const std::string extension = RecordingExtension(format);
    if (!defaults().boolForKey(korvo::prefkey::kAutoRecording)) {
        mAsking = true;
        // No file is open while the panel asks (a modal one asks before this
        // call returns): the button shows off until recording starts.
        if (button)
            button->setState(0);
        DocumentServices::current().beginRecordingSavePanel(
            mDocument, extension.empty() ? "" : extension.substr(1), korvo::app::localizedString("Korvo Recording"),
            [this, output, button](int code, const std::filesystem::path& path) {
                saveRecordingPanelDidEnd(code, path, output, button);
            });
        return FileStep::asked;
    }
    std::string base = RecordingBaseName();
    // The preferences' "use the document's name" stands for the base name
    // (the field then shows "<document name>"): takes are named after the
    // document, as the file's name shows it.
    if (defaults().boolForKey(korvo::prefkey::kUseDocForRecording))
        if (const std::string name = mDocument.displayName(); !name.empty() && name != "." && name != "..")
            base = name;
    const std::filesystem::path folder =
        defaults().stringForKey(korvo::prefkey::kRecordingLocation).value_or(homeFolder().string());
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        RunAlert("The recording path \"" + folder.string() + "\" does not exist.",
                 "Please make sure your recording preferences are valid.", "Cancel Recording");
        return FileStep::refused;
    }
    const std::int64_t style = defaults().integerForKey(korvo::prefkey::kRecordingIDStyle);
    const bool prefix = defaults().boolForKey(korvo::prefkey::kRecordingIDIsPrefix);
    for (std::uint64_t i = 0; i < kMaxAutomaticNames; ++i) {
        const std::string id = style == 1 ? alphaStringFromNumber(i) : style == 2 ? timeId() : counterId(i + 1);
        std::string name = prefix ? id + "- " + base : base + "-" + id;
        if (!extension.empty() &&
            (name.size() < extension.size() || name.compare(name.size() - extension.size(), extension.size(), extension)))
            name += extension;
        if (std::filesystem::exists(folder / name, ec))
            continue;
        // Exclusive creation: a name taken in the meantime moves on to the next one.
        if (createFile(folder, name, output, button, true))
            return FileStep::made;
        if (mLastCreateStatus != file::error::duplicateFileName)
            return FileStep::refused;
    }
    return FileStep::refused;
}

bool DocumentRecorder::createFile(const std::filesystem::path& folder, const std::string& name, std::uint32_t output,
                                  RecordButton* button, bool automatic)
{
    MasterBus* master = mDocument.firstMasterBus();
    CAESessionOutput* session = master ? master->sessionOutput() : nullptr;
    if (!session || output >= session->GetNumberBuses())
        return false;
    const std::int64_t format = defaults().integerForKey(korvo::prefkey::kRecordingFormat);
    const file::FileType type = (format == 0 || format == 1) ? file::FileType::aiff : file::FileType::caf;
    auto created = std::make_unique<file::AudioFile>();
    mLastCreateStatus = created->create(folder, name, type,
                                        RecordingFormat(format, master->sampleRate(), session->GetNumberChannels(output)),
                                        nullptr, automatic ? file::CreateMode::exclusive : file::CreateMode::replaceExisting);
    if (mLastCreateStatus != 0) {
        if (!(automatic && mLastCreateStatus == file::error::duplicateFileName))
            RunAlert("Error creating file: " + name + " ", "Error code: " + std::string(file::errorText(mLastCreateStatus)),
                     "OK");
        return false;
    }
    mFiles[output] = std::move(created);
    return true;
}

void DocumentRecorder::saveRecordingPanelDidEnd(int returnCode, const std::filesystem::path& path,
                                                std::uint32_t output, RecordButton* button)
{
    mAsking = false;
    // The engine may have stopped while the panel asked (its device went away):
    // nothing can be recorded then, as the disabled button says.
    const MasterBus* master = mDocument.firstMasterBus();
    const bool playing = master && master->isOutputRunning();
    // The user chose to replace the file in the panel: the replacing create
    // writes a new file and puts it in place when it is finished.
    if (returnCode != 1 || !playing ||
        !createFile(path.parent_path(), path.filename().string(), output, button, false)) {
        if (button)
            button->setState(0);
        return;
    }
    beginRecorder(output, button);
}

korvo::Status DocumentRecorder::closeFile(std::uint32_t output)
{
    const auto found = mFiles.find(output);
    if (found == mFiles.end())
        return korvo::status::ok;
    // A take without a frame (stopped in its count-in, or no recorder could
    // be made for it) is not kept: no empty file is left, and a file it was
    // to replace stays as it was.
    std::int64_t frames = 0;
    const bool empty = found->second->lengthInFrames(frames) == korvo::status::ok && frames == 0;
    const korvo::Status status = empty ? found->second->discard() : found->second->close();
    if (status != 0)
        korvo::core::systemLog("Error closing audio recording file: %ld", long(status));
    mFiles.erase(found);
    return status;
}

korvo::Status DocumentRecorder::finishOutput(std::uint32_t output)
{
    korvo::Status failure = korvo::status::ok;
    if (MasterBus* master = mDocument.firstMasterBus())
        if (CAESessionOutput* session = master->sessionOutput()) {
            if (const CAEFileRecorder* recorder = session->GetRecorder(output))
                failure = recorder->GetWriteError();
            // A stop that fails could not write the last frames.
            if (session->StopRecording(output, true) != 0 && failure == 0)
                failure = file::error::ioFailure;
        }
    mRecordingBuses.erase(output);
    if (const korvo::Status closed = closeFile(output); closed != 0 && failure == 0)
        failure = closed;
    updateWriteWatch();
    return failure;
}

void DocumentRecorder::reportWriteError(const std::filesystem::path& path, korvo::Status status)
{
    RunAlert("Error writing file: " + path.filename().string(), "Error code: " + std::string(file::errorText(status)),
             "OK");
}

void DocumentRecorder::updateWriteWatch()
{
    if (mRecordingBuses.empty())
        mWriteWatch.reset();
    else if (!mWriteWatch)
        mWriteWatch = korvo::app::Timer::repeating(korvo::app::Timer::Interval(1.0), [this] { checkWrites(); });
}

void DocumentRecorder::checkWrites()
{
    MasterBus* master = mDocument.firstMasterBus();
    CAESessionOutput* session = master ? master->sessionOutput() : nullptr;
    if (!session)
        return;
    std::vector<std::uint32_t> failed;
    for (const auto& [output, button] : mRecordingBuses)
        if (const CAEFileRecorder* recorder = session->GetRecorder(output); recorder && recorder->GetWriteError() != 0)
            failed.push_back(output);
    // Each stop may run an alert, whose event loop may call back in here.
    for (const std::uint32_t output : failed) {
        const auto found = mRecordingBuses.find(output);
        if (found != mRecordingBuses.end())
            stopRecordingTrack(output, found->second);
    }
    followEngine();
}

void DocumentRecorder::followEngine()
{
    if (mRecordingBuses.empty())
        return;
    MasterBus* master = mDocument.firstMasterBus();
    CAESessionOutput* session = master ? master->sessionOutput() : nullptr;
    if (!session)
        return;
    if (!master->isOutputRunning()) {
        // Nothing reaches the files while the device is away; what comes after
        // its return would be joined to the take without the gap.
        stopRecording();
        return;
    }
    // A session that stops ends its recorders (it restarts on a new buffer size
    // or rate): their outputs record nothing any more.
    std::vector<std::pair<std::uint32_t, RecordButton*>> dropped;
    for (const auto& [output, button] : mRecordingBuses)
        if (!session->GetRecorder(output))
            dropped.emplace_back(output, button);
    for (const auto& [output, button] : dropped)
        stopRecordingTrack(output, button);
}

void DocumentRecorder::stopRecordingTrack(std::uint32_t output, RecordButton* button)
{
    if (!mRecordingBuses.count(output))
        return;
    const std::filesystem::path path = filePath(output);
    const korvo::Status failure = finishOutput(output);
    if (button) {
        button->setState(0);
        button->restoreDefaultRecordButtonTitle();
    }
    if (mCountdownButton == button)
        mCountdownButton = mRecordingBuses.empty() ? nullptr : mRecordingBuses.begin()->second;
    if (mRecordingBuses.empty()) {
        hideMessage();
        // A count-in still running ends at its next tick.
        mCurrentDelay = -1;
    }
    if (failure != 0)
        reportWriteError(path, failure);
}

void DocumentRecorder::stopRecording()
{
    // The buttons of the outputs that recorded or counted in go off with
    // their title back: a session stopped and started again (a new device,
    // the output sheet) records nothing until they are pressed again.
    std::vector<RecordButton*> buttons;
    for (const auto& [output, button] : mRecordingBuses)
        buttons.push_back(button);
    std::vector<std::pair<std::filesystem::path, korvo::Status>> failures;
    while (!mFiles.empty()) {
        const std::uint32_t output = mFiles.begin()->first;
        const std::filesystem::path path = filePath(output);
        if (const korvo::Status failure = finishOutput(output); failure != 0)
            failures.emplace_back(path, failure);
    }
    if (MasterBus* master = mDocument.firstMasterBus())
        if (CAESessionOutput* session = master->sessionOutput())
            session->StopAllRecordings();
    mRecordingBuses.clear();
    updateWriteWatch();
    hideMessage();
    mCurrentDelay = -1;
    mCountdownButton = nullptr;
    for (RecordButton* button : buttons)
        if (button) {
            button->setState(0);
            button->restoreDefaultRecordButtonTitle();
        }
    for (const auto& [path, failure] : failures)
        reportWriteError(path, failure);
}

// --- meters ---------------------------------------------------------------------------------------

void DocumentRecorder::startMeterTimer()
{
    if (mMeteringTimer)
        return;
    const double interval = MeterTimerInterval(defaults().integerForKey(korvo::prefkey::kMeterRefreshRate));
    mMeteringTimer = korvo::app::Timer::repeating(korvo::app::Timer::Interval(interval), [this] {
        korvo::app::NotificationCenter::defaultCenter().post(kMetersNeedUpdatingNotification, &mDocument);
    });
}

void DocumentRecorder::stopMeterTimer()
{
    mMeteringTimer.reset();
}

void DocumentRecorder::handleMeterRefreshRateUpdate()
{
    if (!mMeteringTimer)
        return;
    mMeteringTimer.reset();
    startMeterTimer();
}

std::optional<double> DocumentRecorder::meterTimerInterval() const
{
    if (!mMeteringTimer)
        return std::nullopt;
    return mMeteringTimer->interval().count();
}
