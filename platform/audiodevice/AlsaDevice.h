#pragma once
// An ALSA sound card as one audio device: the card's first PCM for playback and for
// capture, run in read/write mode by an I/O thread of the device's own while an io
// proc is started. The hardware is opened through ALSA's plug layer, so the device
// works in 32-bit float at any rate the card's range offers.
//
// UID "alsa:<card id>" (the card's stable identifier), name: the card's name.
// An xrun is reported as a processor overload.

#include "platform/core/Thread.h"
#include "platform/audiodevice/Device.h"

#include <thread>

struct _snd_pcm;

namespace korvo::device {

class AlsaDevice final : public Device {
public:
    // One device per card that has a playback or capture PCM.
    static std::vector<std::shared_ptr<AlsaDevice>> enumerate(std::shared_ptr<detail::Notifier> notifier);
    // A device over one PCM name (for example "hw:CARD=PCH,DEV=0"), used for both
    // directions the PCM offers; null when it offers neither.
    static std::shared_ptr<AlsaDevice> forPCM(const std::string& pcmName, std::string uid, std::string name,
                                              std::shared_ptr<detail::Notifier> notifier);

    AlsaDevice(std::string pcmName, std::string probeName, std::string uid, std::string name,
               std::shared_ptr<detail::Notifier> notifier);
    ~AlsaDevice() override;

    const std::string& pcmName() const noexcept { return pcm_; }

protected:
    Status startIO() override;
    void stopIO() override;
    Status applySampleRate(double rate) override;
    Status applyBufferFrameSize(std::uint32_t frames) override;

private:
    bool probe();
    Status openStreams();
    void closeStreams();
    void ioLoop();
    Status restartIfRunning();

    const std::string pcm_;   // what the I/O thread opens
    const std::string probe_; // what the capabilities are read from
    std::mutex ioMutex_;      // serialises opening, closing and restarting (never taken by the I/O thread)
    _snd_pcm* handles_[2] = {nullptr, nullptr}; // [capture, playback]
    std::uint32_t channels_[2] = {0, 0};
    std::uint32_t periodFrames_ = 0;
    std::vector<float> interleaved_[2];
    std::vector<std::vector<float>> planar_[2];
    std::vector<const float*> inPointers_;
    std::vector<float*> outPointers_;
    core::Thread thread_;
    std::atomic<bool> stopThread_{false};
};

} // namespace korvo::device
