#pragma once
// Recording the outputs of a document's session into audio files, and the
// document's meter timer.
//
//   DocumentRecorder recorder(document);
//   recorder.startRecordingTrack(0, &button);   // a file per output, count-in from the preferences
//   recorder.stopRecordingTrack(0, &button);
//
// Preferences (user defaults): "Recording Format Key" (0/1 AIFF 16/24-bit,
// 2/3 CAF 16/24-bit, 5/6 CAF lossless from 16/24-bit data, -1 CAF 32-bit
// float), "Auto Recording Key", "Recording File Name Key", "Recording
// Location Key", "Recording ID Style Key" (0 a number from "001" on, 1
// letters, 2 time of day), "Recording ID is Prefix Key", "Recording Delay
// Key" (count-in seconds), "KRVMeterRefreshRate".
//
// Every output gets a file of its own with its own channel count. Automatic
// names never replace a file: a name that exists (also one made between the
// check and the creation) moves on to the next id. Stopping one output never
// cancels another output's count-in. An output started while others record
// joins them at once, or, during their count-in, starts with them at its end.
//
// A file that cannot be written (a full disk, a file grown past what the
// system allows) ends its output's recording: what was written is kept and
// closed, the button goes off and the user is told which file, within a
// second (checkWrites) or at the latest when the recording stops.
//
// A recording lasts as long as the engine plays it (followEngine): when the
// device goes away (a JACK server that stops) the recording ends, and an
// output whose recorder the engine dropped (its session restarted for a new
// buffer size or sample rate) ends too; what was written is kept and the
// button goes off. A save panel that ends while the engine does not play
// starts nothing.
//
// Threads: main thread only; the engine writes the files (its work thread).

#include "Sources/Model/Document/ModelNotifications.h"
#include "platform/app/Timer.h"
#include "platform/audiofile/AudioFile.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

class TrackDocument;

// The output strip's record button.
class RecordButton {
public:
    virtual ~RecordButton() = default;
    virtual void setState(int state) = 0; // 0 off, 1 on
    virtual void setEnabled(bool enabled) = 0;
    virtual void setLabel(const std::string& label) = 0;
    // "R" for a collapsed strip, else "Rec".
    virtual void restoreDefaultRecordButtonTitle() = 0;
};

// The recording format of CAF files of 32-bit float samples.
inline constexpr std::int64_t kRecordingFormatCAFFloat = -1;

// The meter refresh rates (per second) the preferences offer.
inline constexpr int kMeterRefreshRates[] = {10, 15, 20, 30, 40, 60};
// Meter refreshes per second -> timer interval: 1 / rate, 0.04 s for 0 or
// less; a rate above the highest offered one (a hand-edited setting) gives the
// highest one's interval.
double MeterTimerInterval(std::int64_t rate);
// 0 -> "A", 25 -> "Z", 26 -> "BA", 675 -> "ZZ", 676 -> "BAA".
std::string alphaStringFromNumber(std::uint64_t number);
// The file's stream format for a recording format value and a bus.
korvo::StreamDescription RecordingFormat(std::int64_t format, double sampleRate, std::uint32_t channels);
// ".aif", ".caf" or "" for a recording format value.
std::string RecordingExtension(std::int64_t format);
// The base name of automatic takes: the stored one, else "Korvo Recording".
std::string RecordingBaseName();

class DocumentRecorder {
public:
    explicit DocumentRecorder(TrackDocument& document) : mDocument(document) {}
    ~DocumentRecorder();

    void startRecordingTrack(std::uint32_t output, RecordButton* button);
    void stopRecordingTrack(std::uint32_t output, RecordButton* button);
    // Stops every output and closes every file; the buttons of the outputs
    // go off with their title back.
    void stopRecording();
    // The end of the save panel (1: save to `path`).
    void saveRecordingPanelDidEnd(int returnCode, const std::filesystem::path& path, std::uint32_t output,
                                  RecordButton* button);
    // A count-in tick (the 1 s timer calls it).
    void updateRecordState();
    // Stops, and reports, every output whose file could not be written (the
    // 1 s timer calls it while anything records); then follows the engine.
    void checkWrites();
    // Ends the recording of every output the engine no longer records: all of
    // them while the session's device does not play, else those whose recorder
    // the session dropped. The document calls it when its engine's state changes.
    void followEngine();

    bool isRecording() const { return !mFiles.empty() && !mRecordingBuses.empty(); }
    bool isAsking() const { return mAsking; }
    // A count-in runs: the recorders start at its end.
    bool isCountingIn() const { return mCountdown && mCurrentDelay > 0; }
    std::int64_t currentDelay() const { return mCurrentDelay; }
    // The path of an output's file; empty when it has none.
    std::filesystem::path filePath(std::uint32_t output) const;

    // --- meters
    void startMeterTimer();
    void stopMeterTimer();
    void handleMeterRefreshRateUpdate();
    // The running timer's interval; nothing without timer.
    std::optional<double> meterTimerInterval() const;

private:
    // Opens the output's file: made at once (automatic names), refused (the
    // user was told), or asked of the user in a save panel, whose end makes the
    // file and starts the recorder, whether it ends before the call returns (a
    // modal panel) or later.
    enum class FileStep { made, refused, asked };
    FileStep prepareFile(std::uint32_t output, RecordButton* button);
    bool createFile(const std::filesystem::path& folder, const std::string& name, std::uint32_t output,
                    RecordButton* button, bool automatic);
    void beginRecorder(std::uint32_t output, RecordButton* button);
    void startAll(RecordButton* button);
    // Closes and forgets the output's file; answers the closing's status.
    korvo::Status closeFile(std::uint32_t output);
    // Stops the output's recorder (removing the feed after the last one) and
    // closes its file; answers the first failure of its writes, its stop or
    // the closing, 0 when there was none.
    korvo::Status finishOutput(std::uint32_t output);
    void reportWriteError(const std::filesystem::path& path, korvo::Status status);
    void updateWriteWatch();
    void showMessage(const std::optional<std::string>& text);
    void hideMessage();

    TrackDocument& mDocument;
    std::map<std::uint32_t, std::unique_ptr<korvo::file::AudioFile>> mFiles;
    std::map<std::uint32_t, RecordButton*> mRecordingBuses; // started or counting in
    bool mAsking = false;
    korvo::Status mLastCreateStatus = 0;
    std::int64_t mCurrentDelay = 0;
    std::unique_ptr<korvo::app::Timer> mCountdown;
    RecordButton* mCountdownButton = nullptr;
    std::unique_ptr<korvo::app::Timer> mMeteringTimer;
    std::unique_ptr<korvo::app::Timer> mWriteWatch; // while anything records
};
