#pragma once
// The output buses of one session: the bus table (channels, layouts, constrained
// panning, azimuth ranges, unit layout tags) with a volume, a mute and a
// recorder per bus.
//
//   const std::uint32_t counts[] = {2, 6};
//   CAESession* session = nullptr;
//   CAESession::Create(2, counts, device, &session);   // the session makes and adopts its output
//   CAESessionOutput* out = session->GetSessionOutput();
//   out->SetBusLayout(1, fivePointOne, false, tag);     // re-applies the mixers' gains
//   out->SetVolume(0, 0.5f);                            // bus 0's channels on the output mixer
//
// Until a session adopts it, an output only stores volume, mute and layouts;
// afterwards it also applies them to the session's output mixer. A restored
// output ("output stage" dictionary) is built first and then adopted.
//
// Main thread only, except FeedRecorders (the output mixer's render
// notification, on the I/O thread).

#include "engine/CAEOutputBusChannels.h"
#include "platform/core/Status.h"
#include "platform/core/Value.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>

class CAESession;
class CAEffectStripBase;
class CAEFileRecorder;

namespace korvo::file {
class AudioFile;
} // namespace korvo::file

class CAESessionOutput : public CAEOutputBusChannels {
public:
    // Limits of a restored output: what the session's mixers can carry (one
    // bus is one mixer element).
    static constexpr std::uint32_t kMaxBusChannels = 256;
    static constexpr std::uint32_t kMaxBuses = 1024;
    static constexpr std::uint32_t kMaxTotalChannels = 4096;

    // One bus per count, volume 1, not muted, no recorder; not adopted.
    CAESessionOutput(std::uint32_t numBuses, const std::uint32_t* channelsPerBus);
    ~CAESessionOutput() override;

    CAESession* GetSession() const { return mSession; }

    // -50 for a bad index or a gain that is not a number; else stores the
    // value, kept within 0 to kMaxVolume (the fader's +6 dB), and, once
    // adopted, applies the bus's gain (the volume, or 0 while muted) to the
    // output mixer.
    korvo::Status SetVolume(std::uint32_t bus, float gain);
    float GetVolume(std::uint32_t bus) const;   // 0 for a bad index
    korvo::Status SetMute(std::uint32_t bus, bool muted);
    bool IsMuted(std::uint32_t bus) const;      // true for a bad index
    // -50 for a bad index, a layout whose channel count differs from the
    // bus's, or one with channel descriptions of another count; else stores it and, once adopted, re-applies the fixed gains of the mixers.
    korvo::Status SetBusLayout(std::uint32_t bus, const CAAudioChannelLayout& layout, bool constrained,
                               std::uint32_t auLayoutTag);
    // The output mixer's input strip of the bus (it carries the bus's inserts);
    // null for a bad index or before adoption.
    CAEffectStripBase* GetBusStrip(std::uint32_t bus) const;
    // Average power and peak-hold level (dB) of one session channel on the output
    // mixer; -1 while its input metering is off.
    korvo::Status GetChannelLevels(std::uint32_t channel, float* averageDB, float* peakDB) const;

    // -- Recording of output buses (engine/CAESessionRecording.cpp) ------------
    // Main thread, except FeedRecorders. One recorder per bus, into a file the
    // caller opened for writing with the bus's channel count and the session's
    // rate; the caller closes the file after the recorder is gone.
    // -50 for a bad index; -1 when the bus has a recorder already, before
    // adoption, or when the recorder can't be made for the file (wrong channel
    // count or rate included); else 0 with the recorder stored, not started.
    korvo::Status CreateRecorder(std::uint32_t bus, korvo::file::AudioFile* file);
    // -1 for a bad index or a bus without recorder; 0 when already started;
    // else starts it and feeds it from the next cycle on, installing the
    // session's recording notification when asked and no bus recorded before.
    korvo::Status StartRecording(std::uint32_t bus, bool installFeed);
    // Starts every bus's recorder, then installs the notification unless a bus
    // was recording before (its result, else 0).
    korvo::Status StartAllRecordings();
    // -1 for a bad index; 0 when the bus has no recorder; else withdraws the
    // recorder from the I/O thread (waiting until no cycle still feeds it),
    // writes what it holds, deletes it and, when asked and no bus records any
    // more, removes the notification. -1 when the file reported a write error
    // (the recorder is gone all the same).
    korvo::Status StopRecording(std::uint32_t bus, bool removeFeed);
    // Removes the notification first, then stops and deletes every recorder; 0.
    korvo::Status StopAllRecordings();
    bool IsAnyBusRecording() const;
    // The bus's recorder (its overrun and dropped-frame counts), null when none.
    CAEFileRecorder* GetRecorder(std::uint32_t bus) const;
    // Hands a rendered cycle of the output mixer to the started recorders (I/O thread).
    void FeedRecorders(std::uint32_t frames, const korvo::BufferList& buffers);

    // The "output stage" dictionary: per-bus arrays of "channels", "layouts",
    // "constrained", "au layout tags", "volume", "mute" and "strips". A layout
    // that can't be written ends the save with its error and no output.
    korvo::Status Save(korvo::core::Ref<korvo::core::MutableDictionary>& out) const;
    // A new, unadopted output from an "output stage" dictionary, owned by the
    // caller; null on any failure (its reason stated to CAERestoreRefusal),
    // also for bus channel counts outside 1..kMaxBusChannels, more than
    // kMaxBuses buses or more than kMaxTotalChannels channels in all.
    static CAESessionOutput* CreateFromDictionary(const korvo::core::Value* dictionary);
    // Restores the output strips from the same dictionary: -50 for a
    // non-dictionary, -1 when "strips" is missing or has another count than the
    // buses; else the first strip's error.
    korvo::Status RestoreStrips(const korvo::core::Value* dictionary);

protected:
    void PrintBusExtra(FILE* file, std::uint32_t bus) const override;

private:
    friend class CAESession;
    // Adoption by a session: false when the output already has one.
    bool SetSession(CAESession* session);

    struct BusOutput {
        CAEFileRecorder* mRecorder = nullptr;               // owned
        std::atomic<CAEFileRecorder*> mFedRecorder{nullptr}; // read by the I/O thread
        float mVolume = 1.0f;
        bool mIsMuted = false;
    };

    CAESession* mSession = nullptr;
    std::unique_ptr<BusOutput[]> mBusOutput;

    // Recording: the cycle fence. FeedRecorders makes the count odd while it
    // runs; a recorder withdrawn from its bus is stopped and freed only once the
    // count is even or has moved on.
    void WaitForFeedToPass() const;
    std::atomic<std::uint64_t> mFeedSequence{0};
};
