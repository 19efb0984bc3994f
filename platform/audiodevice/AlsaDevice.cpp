#include "platform/audiodevice/AlsaDevice.h"

#include "platform/core/HostTime.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>

namespace korvo::device {

namespace {
constexpr std::uint32_t maxChannels = 64;
constexpr std::uint32_t minFrames = 16;
constexpr std::uint32_t maxFrames = 8192;
constexpr snd_pcm_stream_t streamOf[2] = {SND_PCM_STREAM_CAPTURE, SND_PCM_STREAM_PLAYBACK};
constexpr Direction directionOf[2] = {Direction::input, Direction::output};

struct HwParams {
    snd_pcm_hw_params_t* p = nullptr;
    HwParams() { snd_pcm_hw_params_malloc(&p); }
    ~HwParams() { snd_pcm_hw_params_free(p); }
    HwParams(const HwParams&) = delete;
    HwParams& operator=(const HwParams&) = delete;
};

struct Capabilities {
    std::uint32_t channels = 0;
    double rateMin = 0, rateMax = 0;
    std::uint32_t framesMin = 0, framesMax = 0;
};

bool probeStream(const std::string& name, snd_pcm_stream_t stream, Capabilities& caps)
{
    snd_pcm_t* h = nullptr;
    if (snd_pcm_open(&h, name.c_str(), stream, SND_PCM_NONBLOCK) < 0)
        return false;
    HwParams hw;
    bool ok = hw.p && snd_pcm_hw_params_any(h, hw.p) >= 0;
    unsigned int cmax = 0, rmin = 0, rmax = 0;
    snd_pcm_uframes_t pmin = 0, pmax = 0;
    int dir = 0;
    ok = ok && snd_pcm_hw_params_get_channels_max(hw.p, &cmax) >= 0;
    ok = ok && snd_pcm_hw_params_get_rate_min(hw.p, &rmin, &dir) >= 0;
    ok = ok && snd_pcm_hw_params_get_rate_max(hw.p, &rmax, &dir) >= 0;
    ok = ok && snd_pcm_hw_params_get_period_size_min(hw.p, &pmin, &dir) >= 0;
    ok = ok && snd_pcm_hw_params_get_period_size_max(hw.p, &pmax, &dir) >= 0;
    snd_pcm_close(h);
    if (!ok || cmax == 0)
        return false;
    caps.channels = std::min<std::uint32_t>(cmax, maxChannels);
    caps.rateMin = rmin;
    caps.rateMax = rmax;
    caps.framesMin = std::uint32_t(std::clamp<snd_pcm_uframes_t>(pmin, minFrames, maxFrames));
    caps.framesMax = std::uint32_t(std::clamp<snd_pcm_uframes_t>(pmax, minFrames, maxFrames));
    return true;
}
} // namespace

std::vector<std::shared_ptr<AlsaDevice>> AlsaDevice::enumerate(std::shared_ptr<detail::Notifier> notifier)
{
    std::vector<std::shared_ptr<AlsaDevice>> devices;
    int card = -1;
    while (snd_card_next(&card) == 0 && card >= 0) {
        snd_ctl_t* ctl = nullptr;
        if (snd_ctl_open(&ctl, ("hw:" + std::to_string(card)).c_str(), 0) < 0)
            continue;
        snd_ctl_card_info_t* info = nullptr;
        std::string id, name;
        if (snd_ctl_card_info_malloc(&info) == 0) {
            if (snd_ctl_card_info(ctl, info) == 0) {
                id = snd_ctl_card_info_get_id(info);
                name = snd_ctl_card_info_get_name(info);
            }
            snd_ctl_card_info_free(info);
        }
        snd_ctl_close(ctl);
        if (id.empty())
            continue;
        auto device = std::make_shared<AlsaDevice>("plughw:CARD=" + id + ",DEV=0", "hw:CARD=" + id + ",DEV=0",
                                                   "alsa:" + id, name.empty() ? id : name, notifier);
        if (device->isAlive())
            devices.push_back(std::move(device));
    }
    return devices;
}

std::shared_ptr<AlsaDevice> AlsaDevice::forPCM(const std::string& pcmName, std::string uid, std::string name,
                                               std::shared_ptr<detail::Notifier> notifier)
{
    auto device = std::make_shared<AlsaDevice>(pcmName, pcmName, std::move(uid), std::move(name), std::move(notifier));
    return device->isAlive() ? device : nullptr;
}

AlsaDevice::AlsaDevice(std::string pcmName, std::string probeName, std::string uid, std::string name,
                       std::shared_ptr<detail::Notifier> notifier)
    : Device(DeviceKind::alsa, std::move(uid), std::move(name), std::move(notifier)), pcm_(std::move(pcmName)),
      probe_(std::move(probeName))
{
    if (probe())
        setAlive(true);
}

AlsaDevice::~AlsaDevice()
{
    shutdownIO();
    std::lock_guard lock(ioMutex_);
    stopThread_.store(true, std::memory_order_release);
    if (thread_.joinable())
        thread_.join();
}

bool AlsaDevice::probe()
{
    Capabilities caps[2];
    bool has[2];
    for (int d = 0; d < 2; ++d)
        has[d] = probeStream(probe_, streamOf[d], caps[d]);
    if (!has[0] && !has[1])
        return false;
    double rmin = 0, rmax = 1e12;
    std::uint32_t fmin = minFrames, fmax = maxFrames;
    for (int d = 0; d < 2; ++d) {
        if (!has[d])
            continue;
        rmin = std::max(rmin, caps[d].rateMin);
        rmax = std::min(rmax, caps[d].rateMax);
        fmin = std::max(fmin, caps[d].framesMin);
        fmax = std::min(fmax, caps[d].framesMax);
        channels_[d] = caps[d].channels;
        SectionConfig section;
        section.streamChannels = {caps[d].channels};
        section.streamNames = {d == 0 ? "capture" : "playback"};
        setSection(directionOf[d], std::move(section));
    }
    if (rmin > rmax || fmin > fmax)
        return false;
    setAvailableSampleRates({{rmin, rmax}});
    setBufferFrameSizeRange({fmin, fmax});
    double rate = rmin;
    for (double preferred : {48000.0, 44100.0})
        if (preferred >= rmin && preferred <= rmax) {
            rate = preferred;
            break;
        }
    storeSampleRate(rate);
    storeBufferFrameSize(std::clamp<std::uint32_t>(512, fmin, fmax));
    return true;
}

Status AlsaDevice::openStreams()
{
    const auto wantedRate = static_cast<unsigned int>(nominalSampleRate());
    snd_pcm_uframes_t period = bufferFrameSize();
    for (int d = 0; d < 2; ++d) {
        if (!channels_[d])
            continue;
        snd_pcm_t* h = nullptr;
        if (snd_pcm_open(&h, pcm_.c_str(), streamOf[d], 0) < 0) {
            closeStreams();
            return error::badDevice;
        }
        handles_[d] = h;
        HwParams hw;
        unsigned int rate = wantedRate;
        unsigned int periods = 2;
        snd_pcm_uframes_t size = period;
        bool ok = hw.p && snd_pcm_hw_params_any(h, hw.p) >= 0 &&
                  snd_pcm_hw_params_set_access(h, hw.p, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
                  snd_pcm_hw_params_set_format(h, hw.p, SND_PCM_FORMAT_FLOAT) >= 0 &&
                  snd_pcm_hw_params_set_channels(h, hw.p, channels_[d]) >= 0 &&
                  snd_pcm_hw_params_set_rate_near(h, hw.p, &rate, nullptr) >= 0 &&
                  snd_pcm_hw_params_set_period_size_near(h, hw.p, &size, nullptr) >= 0 &&
                  snd_pcm_hw_params_set_periods_near(h, hw.p, &periods, nullptr) >= 0 &&
                  snd_pcm_hw_params(h, hw.p) >= 0 && snd_pcm_prepare(h) >= 0;
        if (!ok) {
            closeStreams();
            return error::badValue;
        }
        period = size; // both directions run on the period of the first one opened
        if (rate != wantedRate)
            storeSampleRate(rate); // the card's nearest rate
    }
    periodFrames_ = std::uint32_t(std::min<snd_pcm_uframes_t>(period, maxFrames));
    storeBufferFrameSize(periodFrames_); // the card's nearest period
    for (int d = 0; d < 2; ++d) {
        interleaved_[d].assign(std::size_t(channels_[d]) * periodFrames_, 0.0f);
        planar_[d].assign(channels_[d], std::vector<float>(periodFrames_, 0.0f));
    }
    inPointers_.resize(channels_[0]);
    outPointers_.resize(channels_[1]);
    for (std::uint32_t c = 0; c < channels_[0]; ++c)
        inPointers_[c] = planar_[0][c].data();
    for (std::uint32_t c = 0; c < channels_[1]; ++c)
        outPointers_[c] = planar_[1][c].data();
    if (handles_[1]) // one period of silence ahead of the first rendered one
        snd_pcm_writei(handles_[1], interleaved_[1].data(), periodFrames_);
    if (handles_[0])
        snd_pcm_start(handles_[0]);
    return status::ok;
}

void AlsaDevice::closeStreams()
{
    for (auto& h : handles_) {
        if (h) {
            snd_pcm_drop(h);
            snd_pcm_close(h);
            h = nullptr;
        }
    }
}

void AlsaDevice::ioLoop()
{
    const std::uint32_t frames = periodFrames_;
    while (!stopThread_.load(std::memory_order_acquire)) {
        if (snd_pcm_t* cap = handles_[0]) {
            std::uint32_t done = 0;
            while (done < frames && !stopThread_.load(std::memory_order_acquire)) {
                const auto r = snd_pcm_readi(cap, interleaved_[0].data() + std::size_t(done) * channels_[0],
                                             frames - done);
                if (r < 0) {
                    if (r == -EPIPE)
                        notify(Property::processorOverload);
                    if (snd_pcm_recover(cap, int(r), 1) < 0)
                        break;
                    snd_pcm_start(cap);
                    continue;
                }
                done += std::uint32_t(r);
            }
            for (std::uint32_t c = 0; c < channels_[0]; ++c)
                for (std::uint32_t i = 0; i < frames; ++i)
                    planar_[0][c][i] = interleaved_[0][std::size_t(i) * channels_[0] + c];
        }
        renderCycle(frames, inPointers_.data(), channels_[0], outPointers_.data(), channels_[1], core::hostTime());
        if (snd_pcm_t* play = handles_[1]) {
            for (std::uint32_t c = 0; c < channels_[1]; ++c)
                for (std::uint32_t i = 0; i < frames; ++i)
                    interleaved_[1][std::size_t(i) * channels_[1] + c] = planar_[1][c][i];
            std::uint32_t done = 0;
            while (done < frames && !stopThread_.load(std::memory_order_acquire)) {
                const auto r = snd_pcm_writei(play, interleaved_[1].data() + std::size_t(done) * channels_[1],
                                              frames - done);
                if (r < 0) {
                    if (r == -EPIPE)
                        notify(Property::processorOverload);
                    if (snd_pcm_recover(play, int(r), 1) < 0)
                        break;
                    continue;
                }
                done += std::uint32_t(r);
            }
        }
    }
    closeStreams();
}

Status AlsaDevice::startIO()
{
    std::lock_guard lock(ioMutex_);
    if (thread_.joinable()) // a thread that ended itself (stopped from an io proc)
        thread_.join();
    const Status s = openStreams();
    if (s != status::ok)
        return s;
    stopThread_.store(false, std::memory_order_release);
    thread_ = core::Thread(core::kRenderThreadStackSize, [this] { ioLoop(); });
    return status::ok;
}

void AlsaDevice::stopIO()
{
    stopThread_.store(true, std::memory_order_release);
    if (inCycle())
        return; // stopped from an io proc: the loop ends after this cycle and closes the streams
    std::lock_guard lock(ioMutex_);
    if (thread_.joinable())
        thread_.join();
}

Status AlsaDevice::restartIfRunning()
{
    if (!wantsToRun() || inCycle())
        return status::ok;
    stopIO();
    return startIO();
}

Status AlsaDevice::applySampleRate(double rate)
{
    storeSampleRate(rate);
    return restartIfRunning();
}

Status AlsaDevice::applyBufferFrameSize(std::uint32_t frames)
{
    storeBufferFrameSize(frames);
    return restartIfRunning();
}

} // namespace korvo::device
