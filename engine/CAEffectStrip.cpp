/*
 * Holds one strip's mute, solo, active, volume, pan and bus assignments and turns them into input
 * switches and crosspoint gains on the strip's tail mixer. The main thread owns the panner and the
 * strip's place. A setter called on another thread stores its request in an atomic and queues
 * ApplyPendingEdits; for mute, gains and pan it also writes the mixer at once through the LiveMix
 * copy, under mLiveMutex. The main thread later applies the requests through the same setters and
 * replaces what the live writes left. PublishLiveMix has to follow a change of the panner or of
 * the strip's place, or live writers work from an outdated copy.
 */
#include "engine/CAEffectStrip.h"

#include "engine/CAEMIDIControllerList.h"
#include "engine/CAERestoreRefusal.h"
#include "engine/CAESession.h"
#include "engine/CAESessionOutput.h"
#include "engine/CAEStripMixer.h"
#include "engine/utility/CFDictionaryWrapper.h"
#include "platform/app/RunLoop.h"
#include "platform/units/MatrixMixer.h"

#include <algorithm>
#include <cmath>

using korvo::Status;
namespace status = korvo::status;
namespace au = korvo::au;

namespace {

// Levels below this count as this (dB).
constexpr float kMeterFloorDB = -120.0f;

// The matrix mixer's element of a crosspoint, and of an input channel's volume.
constexpr std::uint32_t Crosspoint(std::uint32_t inputChannel, std::uint32_t outputChannel)
{
    // Input channel in the high 16 bits, output channel in the low 16: input 2 to output 1 is
    // 0x00020001. An output of 0xFFFF addresses the input channel's own volume, so input 2 gives
    // 0x0002FFFF.
    return (inputChannel << 16) | outputChannel;
}
constexpr std::uint32_t InputChannelVolume(std::uint32_t inputChannel) { return (inputChannel << 16) | 0xFFFFu; }

bool OnMainThread() { return korvo::app::isMainThread(); }

// Writes a strip's crosspoints on its tail mixer: (startChannel + i, j) = pan
// gain[i][j] x volume for each of the `channels` rows of the panner, up to the
// first row the panner does not have. The first write the mixer refuses ends it
// and is answered. Any thread, the render thread included: it takes no lock,
// allocates nothing and blocks on nothing (the crosspoints are the mixer's
// atomic parameters).
Status WriteCrosspoints(CAAudioUnit& tail, CAEPannerValues& panner, std::uint32_t startChannel,
                        std::uint32_t channels, float volume)
{
    // With startChannel 4 and two channels, rows 0 and 1 go to mixer inputs 4 and 5; a pan gain of
    // 0.5 at volume 0.8 is written as 0.4.
    const std::uint32_t outputs = panner.GetRowLength();
    for (std::uint32_t i = 0; i < channels; ++i) {
        const float* gains = panner.GetPanValues(i);
        if (!gains)
            break;
        for (std::uint32_t j = 0; j < outputs; ++j)
            if (Status s = tail.SetParameter(au::parameter::matrixVolume, au::Scope::global,
                                             Crosspoint(startChannel + i, j), gains[j] * volume);
                s != status::ok)
                return s;
    }
    return status::ok;
}

} // namespace

// What a thread other than the main one needs to write this strip's part of the mixer without
// touching mPanner or the strip's place. It is valid while the mixer's layout generation equals
// the one stored here.
struct CAEffectStrip::LiveMix {
    // Takes over the output bus part of the strip's panner; PublishLiveMix copies bus use, bypass,
    // input layout and gains afterwards.
    explicit LiveMix(const CAEPannerValues& from) : panner(static_cast<const CAEOutputBusChannels&>(from)) {}
    CAAudioUnit tail;
    korvo::units::MatrixMixer* mixer = nullptr;
    std::uint32_t generation = 0; // the mixer's layout generation the rest holds at
    std::uint32_t tailElement = 0;
    std::uint32_t startChannel = 0;
    std::uint32_t numChannels = 0;
    CAEPannerValues panner; // written by the threads holding the live mutex only
    LiveSource source;      // switched on by an unmute (when `sourceMixer` is set)
    korvo::units::MatrixMixer* sourceMixer = nullptr;
    std::uint32_t sourceGeneration = 0;
};

CAEffectStrip::CAEffectStrip(CAEStripMixer* mixer, const CAAudioUnit& head, std::uint32_t headElement)
    : CAEffectStripBase(mixer->GetSession(), head, headElement),
      mMixer(mixer),
      mPanner(*mixer->GetSession()->GetSessionOutput())
{
    InitAssignments();
}

CAEffectStrip::CAEffectStrip(CAEStripMixer* mixer)
    : CAEffectStripBase(mixer->GetSession()), mMixer(mixer), mPanner(*mixer->GetSession()->GetSessionOutput())
{
    InitAssignments();
}

void CAEffectStrip::InitAssignments()
{
    // The bus count is taken from the panner once and sizes both arrays, so later bus loops and
    // range checks rely on it.
    mNumBuses = mPanner.GetNumberBuses();
    mPendingAssignments = std::make_unique<std::atomic<std::int8_t>[]>(mNumBuses);
    mAssigned = std::make_unique<std::atomic<bool>[]>(mNumBuses);
    // Zero would read as a waiting request to unassign the bus, so the slots must start at
    // kNoRequest.
    for (std::uint32_t bus = 0; bus < mNumBuses; ++bus)
        mPendingAssignments[bus].store(kNoRequest);
    MirrorAssignments();
}

CAEffectStrip::~CAEffectStrip()
{
    // Calls queued for the main thread capture this and carry mGuard, so the guard is invalidated
    // before anything else goes. Taking the lock then waits for a live write still in progress
    // before its copy is freed.
    mGuard.invalidate();
    std::lock_guard lock(mLiveMutex);
    mLive.reset();
}

// -- Sound state ------------------------------------------------------------------

bool CAEffectStrip::IsSounding() const
{
    // Looks at the stored flags, not at waiting requests: a mute asked for on another thread
    // counts here once ApplyPendingEdits has stored it, while IsMuted shows it at once.
    return mIsAudible.load(std::memory_order_relaxed) && !mIsMuted.load(std::memory_order_relaxed) &&
           mIsActive.load(std::memory_order_relaxed);
}

bool CAEffectStrip::IsMuted() const
{
    // A waiting request wins over the stored value, so a caller on another thread reads back what
    // it has just set. IsSoloed and IsActive work the same way.
    const std::int8_t pending = mPendingMute.load();
    return pending != kNoRequest ? pending != 0 : mIsMuted.load(std::memory_order_relaxed);
}

bool CAEffectStrip::IsSoloed() const
{
    const std::int8_t pending = mPendingSolo.load();
    return pending != kNoRequest ? pending != 0 : mIsSoloed.load(std::memory_order_relaxed);
}

bool CAEffectStrip::IsActive() const
{
    const std::int8_t pending = mPendingActive.load();
    return pending != kNoRequest ? pending != 0 : mIsActive.load(std::memory_order_relaxed);
}

Status CAEffectStrip::ApplyMixerInputEnable(bool on, bool wasSounding, bool resetInserts)
{
    // Nothing is written before the session is initialized; the flags keep the state, and
    // ConfigureAt writes the input switch from them when the strip is placed.
    if (!mSession->IsInitialized())
        return status::ok;
    // Inserts a live write has already switched on are playing: no reset.
    if (on && !wasSounding && resetInserts && !mInputOnLive)
        if (Status s = ResetInserts(); s != status::ok)
            return s;
    return mTail.SetParameter(au::parameter::matrixEnable, au::Scope::input, mTailElement, on ? 1.0f : 0.0f);
}

Status CAEffectStrip::SetMute(bool muted)
{
    // The request is stored before PostPendingEdits, since an apply that ran in between would
    // otherwise miss it. The live write gives an early result, and its failure needs no handling
    // because the queued apply does the work anyway.
    if (!OnMainThread()) {
        mPendingMute.store(muted ? 1 : 0);
        WriteLiveMute(muted);
        PostPendingEdits();
        return status::ok;
    }
    if (muted == mIsMuted.load(std::memory_order_relaxed))
        return status::ok;
    // Read before the flags change: it tells ApplyMixerInputEnable whether the strip was silent
    // and its inserts need a reset.
    const bool wasSounding = IsSounding();
    bool switchInput = false;
    // Audible means that mute or another strip's solo has not closed the input. Muting a plain
    // strip clears it and closes the input; muting a soloed one leaves both as they are. Unmuting
    // while another strip is soloed changes only mIsMuted, so the input stays closed.
    if (mIsAudible.load(std::memory_order_relaxed)) {
        if (!muted) {
            switchInput = true;
        } else if (!mIsSoloed.load(std::memory_order_relaxed)) {
            // A soloed strip keeps its mixer input; it falls silent through its sound state.
            mIsAudible.store(false, std::memory_order_relaxed);
            switchInput = true;
        }
    } else if (!muted && !mMixer->IsAnyStripSoloed()) {
        mIsAudible.store(true, std::memory_order_relaxed);
        switchInput = true;
    }
    mIsMuted.store(muted, std::memory_order_relaxed);
    ApplySoundState();
    if (switchInput)
        return ApplyMixerInputEnable(!muted && mIsActive.load(std::memory_order_relaxed), wasSounding, true);
    return status::ok;
}

void CAEffectStrip::SetSolo(bool soloed)
{
    if (!OnMainThread()) {
        mPendingSolo.store(soloed ? 1 : 0);
        PostPendingEdits();
        return;
    }
    if (soloed == mIsSoloed.load(std::memory_order_relaxed))
        return;
    // The mixer is told while mIsSoloed still holds the old value. There is no live write for
    // solo, so a request from another thread takes effect when the main thread applies it.
    mMixer->SetSolo(this, soloed);
    mIsSoloed.store(soloed, std::memory_order_relaxed);
}

Status CAEffectStrip::SetActive(bool active)
{
    if (!OnMainThread()) {
        mPendingActive.store(active ? 1 : 0);
        PostPendingEdits();
        return status::ok;
    }
    if (active == mIsActive.load(std::memory_order_relaxed))
        return status::ok;
    const bool wasSounding = IsSounding();
    // Switching off always writes the input. Switching on skips it while the strip is muted or
    // another strip's solo silences it; for example, activating a muted strip changes the flag and
    // sound state but leaves the mixer input alone.
    bool switchInput = true;
    if (active && (mIsMuted.load(std::memory_order_relaxed) ||
                   (mMixer->IsAnyStripSoloed() && !mIsSoloed.load(std::memory_order_relaxed))))
        switchInput = false;
    mIsActive.store(active, std::memory_order_relaxed);
    ApplySoundState();
    if (switchInput)
        return ApplyMixerInputEnable(active, wasSounding, true);
    return status::ok;
}

Status CAEffectStrip::SetAudible(bool audible)
{
    const bool wasSounding = IsSounding();
    // The flag is stored after the mixer has accepted the switch, so a refusal leaves mIsAudible
    // as it was. There is no branch for other threads here.
    const Status s =
        ApplyMixerInputEnable(audible && mIsActive.load(std::memory_order_relaxed), wasSounding, true);
    if (s == status::ok)
        mIsAudible.store(audible, std::memory_order_relaxed);
    return s;
}

// -- Gains and pan ------------------------------------------------------------------

Status CAEffectStrip::ApplySends(bool applySends) { return status::ok; }

// The value is stored first on whichever thread calls; ApplyGains then reads it back. No separate
// request value is needed, because the pending flag just says that the current volume has to be
// written.
Status CAEffectStrip::SetVolume(float volume)
{
    mVolume.store(volume, std::memory_order_relaxed);
    return ApplyGains(true);
}

Status CAEffectStrip::ApplyGains(bool applySends)
{
    // applySends is not carried across threads: ApplyPendingEdits passes true when it repeats the
    // work. Sends therefore wait for the main thread, while the crosspoints are written live at
    // once.
    if (!OnMainThread()) {
        mPendingGains.store(true);
        WriteLiveGains(false);
        PostPendingEdits();
        return status::ok;
    }
    if (!mSession->IsInitialized())
        return status::ok;
    if (Status s = WriteCrosspoints(mTail, mPanner, mStartChannel, mNumChannels,
                                    mVolume.load(std::memory_order_relaxed));
        s != status::ok)
        return s;
    return ApplySends(applySends);
}

// Gains are computed in mPanner on the main thread, and in the live copy's own panner on another
// thread, so the two threads do not share a gain table.
Status CAEffectStrip::RecomputePan(bool applySends)
{
    if (!OnMainThread()) {
        mPendingPan.store(true);
        WriteLiveGains(true);
        PostPendingEdits();
        return status::ok;
    }
    mPanner.SetBypassed(mPanMode.load(std::memory_order_relaxed) == kPanModeBypass);
    const Status computed =
        mPanner.ComputeAllGains(GetPanAngle(), GetPanAzimuth(), GetPanDistance(), GetPanElevation());
    // Published before the status is looked at, so live writers start from the panner as it now
    // stands. ApplyGains comes last because it writes the gains computed above.
    PublishLiveMix();
    if (computed != status::ok)
        return computed;
    return ApplyGains(applySends);
}

Status CAEffectStrip::SetPanPosition(float azimuth, float distance, float elevation)
{
    // The position is three separate atomics, so the gains are computed after the last store, when
    // the position is complete.
    mPanAzimuth.store(azimuth, std::memory_order_relaxed);
    mPanDistance.store(distance, std::memory_order_relaxed);
    mPanElevation.store(elevation, std::memory_order_relaxed);
    return RecomputePan(true);
}

Status CAEffectStrip::SetPanAngle(float angle)
{
    if (angle == mPanAngle.load(std::memory_order_relaxed))
        return status::ok;
    mPanAngle.store(angle, std::memory_order_relaxed);
    return RecomputePan(true);
}

Status CAEffectStrip::SetPanMode(std::uint32_t mode)
{
    if (mode == mPanMode.load(std::memory_order_relaxed))
        return status::ok;
    mPanMode.store(mode, std::memory_order_relaxed);
    return RecomputePan(true);
}

Status CAEffectStrip::SetOutputAssignment(std::uint32_t bus, bool assigned)
{
    if (!OnMainThread()) {
        // An out-of-range bus is ignored and still answered with ok. No live write is made for an
        // assignment; it waits for the main thread.
        if (bus < mNumBuses) {
            mPendingAssignments[bus].store(assigned ? 1 : 0);
            PostPendingEdits();
        }
        return status::ok;
    }
    if (!mPanner.SetBusInUse(bus, assigned))
        return status::ok;
    // The mirror is refreshed before the gains are computed, so IsOutputAssigned agrees with the
    // panner even if the computation fails. Just this bus's gains are computed anew, but
    // ApplyGains writes the whole strip.
    MirrorAssignments();
    const Status computed =
        mPanner.ComputeBusGains(bus, GetPanAngle(), GetPanAzimuth(), GetPanDistance(), GetPanElevation());
    PublishLiveMix();
    if (computed != status::ok)
        return computed;
    return ApplyGains(true);
}

bool CAEffectStrip::IsOutputAssigned(std::uint32_t bus) const
{
    if (bus >= mNumBuses)
        return false;
    const std::int8_t pending = mPendingAssignments[bus].load();
    return pending != kNoRequest ? pending != 0 : mAssigned[bus].load(std::memory_order_relaxed);
}

void CAEffectStrip::MirrorAssignments()
{
    // Copies the panner's bus use into atomics, because IsOutputAssigned may be asked on other
    // threads and must not read mPanner there.
    for (std::uint32_t bus = 0; bus < mNumBuses; ++bus)
        mAssigned[bus].store(mPanner.IsBusInUse(bus), std::memory_order_relaxed);
}

// -- Place on the mixer ------------------------------------------------------------------

Status CAEffectStrip::Configure()
{
    if (!mTail.IsValid() || mTailElement == kNoElement)
        return status::generalFailure;
    // A strip's first channel is the sum of the channels on the elements before its own: with
    // elements of 2, 1 and 2 channels, the strip on element 3 starts at channel 5. A caller that
    // already knows the sum can call ConfigureAt directly.
    std::uint32_t start = 0;
    for (std::uint32_t element = 0; element < mTailElement; ++element) {
        std::uint32_t channels = 0;
        if (Status s = mTail.GetNumberChannels(au::Scope::input, element, &channels); s != status::ok)
            return s;
        start += channels;
    }
    return ConfigureAt(start);
}

// Places the strip at a given first channel and writes its whole state to the mixer. It has to run
// again whenever the channel counts before the strip change, since its crosspoints are addressed
// by channel number.
Status CAEffectStrip::ConfigureAt(std::uint32_t start)
{
    if (!mTail.IsValid() || mTailElement == kNoElement)
        return status::generalFailure;
    std::uint32_t channels = 0;
    if (Status s = mTail.GetNumberChannels(au::Scope::input, mTailElement, &channels); s != status::ok)
        return s;
    mStartChannel = start;
    mNumChannels = channels;

    // A layout without channels is passed on as null, so the panner gets just the channel count.
    mPanner.SetInput(mNumChannels, mLayout.GetNumberChannels() ? &mLayout : nullptr);
    const CAESessionOutput* output = mSession->GetSessionOutput();
    for (std::uint32_t bus = 0; bus < mNumBuses; ++bus)
        if (const CAAudioChannelLayout* layout = output->GetLayout(bus))
            mPanner.UpdateBusLayout(bus, *layout, output->IsConstrained(bus), output->GetAULayoutTag(bus));
    MirrorAssignments();

    // RecomputePan publishes the live mix at the new place.
    if (Status s = RecomputePan(false); s != status::ok)
        return s;
    // The input channels' own volumes are set to 1, so the strip's level comes from the crosspoint
    // gains alone.
    for (std::uint32_t i = 0; i < mNumChannels; ++i)
        if (Status s = mTail.SetParameter(au::parameter::matrixVolume, au::Scope::global,
                                          InputChannelVolume(mStartChannel + i), 1.0f);
            s != status::ok)
            return s;
    // The same value serves as the new and the former state, and resetInserts is false: placing a
    // strip leaves its inserts running.
    const bool sounding = IsSounding();
    return ApplyMixerInputEnable(sounding, sounding, false);
}

// -- Metering ---------------------------------------------------------------------------

Status CAEffectStrip::GetMeterValues(std::uint32_t outputChannel, float* averageDB, float* peakDB) const
{
    if (!mSession->IsRunning())
        return status::generalFailure;
    if (outputChannel >= mSession->GetFormat().mChannelsPerFrame)
        return status::badArgument;
    // Without channels the sums below would stay zero and have no logarithm.
    if (mNumChannels == 0)
        return status::generalFailure;
    double averageSum = 0.0;
    double peakSum = 0.0;
    Status s = status::generalFailure;
    for (std::uint32_t i = 0; i < mNumChannels; ++i) {
        float average = 0.0f;
        float peak = 0.0f;
        s = mMixer->GetLevels(Crosspoint(mStartChannel + i, outputChannel), &average, &peak);
        if (s != status::ok)
            return s;
        // Levels are added as amplitudes, not as dB: two channels at -6 dB give about 0.501 +
        // 0.501, which reads close to 0 dB. The floor makes a silent channel count as 0.000001, so
        // a silent mono strip reads -120 dB instead of minus infinity.
        averageSum += std::pow(10.0, std::max(average, kMeterFloorDB) * 0.05);
        peakSum += std::pow(10.0, std::max(peak, kMeterFloorDB) * 0.05);
    }
    *averageDB = float(20.0 * std::log10(averageSum));
    *peakDB = float(20.0 * std::log10(peakSum));
    return s;
}

// -- Dictionary form and dump --------------------------------------------------------------

Status CAEffectStrip::SaveExtra(CFDictionaryWrapper& dictionary, bool auStripForm) const
{
    if (auStripForm)
        return status::ok;
    if (CAEMIDIControllerList::Exists()) {
        korvo::core::Ref<korvo::core::Array> events;
        if (CAEMIDIControllerList::Get().SaveStripEvents(const_cast<CAEffectStrip*>(this), events) == status::ok &&
            events)
            dictionary.SetArray("midi", events.get());
    }
    // The stored flags are saved, not the getters' answers, so a mute still waiting for
    // ApplyPendingEdits is left out. Volume and pan have no waiting form and are saved as last
    // set.
    dictionary.SetSInt32("mute", mIsMuted.load(std::memory_order_relaxed) ? 1 : 0);
    dictionary.SetSInt32("solo", mIsSoloed.load(std::memory_order_relaxed) ? 1 : 0);
    dictionary.SetSInt32("active", mIsActive.load(std::memory_order_relaxed) ? 1 : 0);
    dictionary.SetFloat32("volume", GetVolume());
    dictionary.SetFloat32("pan angle", GetPanAngle());
    dictionary.SetFloat32("pan azimuth", GetPanAzimuth());
    dictionary.SetFloat32("pan distance", GetPanDistance());
    dictionary.SetFloat32("pan elevation", GetPanElevation());
    dictionary.SetSInt32("pan mode", std::int32_t(GetPanMode()));
    korvo::core::Ref<korvo::core::MutableArray> assignments = korvo::core::MutableArray::create();
    for (std::uint32_t bus = 0; bus < mNumBuses; ++bus)
        assignments->append(korvo::core::Number::fromSInt32(mPanner.IsBusInUse(bus) ? 1 : 0));
    dictionary.SetArray("output assignments", assignments.get());
    return status::ok;
}

Status CAEffectStrip::RestoreExtra(const CFDictionaryWrapper& dictionary, bool auStripForm)
{
    if (auStripForm)
        return status::ok;
    if (korvo::core::Value* midi = nullptr; dictionary.GetValue("midi", midi))
        if (Status s = CAEMIDIControllerList::Get().RestoreStripEvents(this, midi); s != status::ok)
            return s;

    // The values are read into locals and checked before the first one is stored, so a refused
    // dictionary leaves mute, solo, volume and pan untouched. The MIDI events above are restored
    // before these checks. A missing "active" means active; the other numbers are required.
    std::int32_t muted = 0, soloed = 0, active = 1, mode = 0;
    float volume = 0, angle = 0, azimuth = 0, distance = 0, elevation = 0;
    constexpr Status kRefused = status::generalFailure;
    if (!dictionary.GetSInt32("mute", muted) || !dictionary.GetSInt32("solo", soloed))
        return CAERestoreRefusal::Reason(kRefused, "\"mute\" and \"solo\" must be numbers");
    if (korvo::core::Value* value = nullptr; dictionary.GetValue("active", value) &&
                                             !dictionary.GetSInt32("active", active))
        return CAERestoreRefusal::Reason(kRefused, "\"active\" must be a number");
    if (!dictionary.GetSInt32("pan mode", mode))
        return CAERestoreRefusal::Reason(kRefused, "\"pan mode\" must be a number");
    // A gain or a position that is not a number is refused; the others are
    // kept to what the fader and the panner give.
    struct Saved {
        const char* key;
        // Refers to one of the locals above, so reading and clamping through the table changes
        // that local.
        float& value;
        float least, most;
    };
    const Saved values[] = {
        {"volume", volume, 0.0f, kMaxVolume},
        {"pan angle", angle, 0.0f, kMaxPanAngle},
        {"pan azimuth", azimuth, -1.0f, 1.0f},
        {"pan distance", distance, 0.0f, 1.0f},
        {"pan elevation", elevation, -kMaxPanElevation, kMaxPanElevation},
    };
    for (const Saved& saved : values) {
        if (!dictionary.GetFloat32(saved.key, saved.value))
            return CAERestoreRefusal::Reason(kRefused, "\"%s\" must be a number", saved.key);
        // Tested before the clamp because a NaN would pass through it unchanged. A finite value
        // out of range is accepted and moved to the limit: an azimuth of 1.5 becomes 1.
        if (!std::isfinite(saved.value))
            return CAERestoreRefusal::Reason(kRefused, "\"%s\" is %g, not a number within %g to %g", saved.key,
                                             double(saved.value), double(saved.least), double(saved.most));
        saved.value = std::clamp(saved.value, saved.least, saved.most);
    }
    // Stored directly and not through the setters, so these stores switch no mixer input and do
    // not report the solo to the strip mixer.
    mIsMuted.store(muted != 0, std::memory_order_relaxed);
    mIsSoloed.store(soloed != 0, std::memory_order_relaxed);
    mIsActive.store(active != 0, std::memory_order_relaxed);
    mVolume.store(volume, std::memory_order_relaxed);
    mPanAngle.store(angle, std::memory_order_relaxed);
    mPanAzimuth.store(azimuth, std::memory_order_relaxed);
    mPanDistance.store(distance, std::memory_order_relaxed);
    mPanElevation.store(elevation, std::memory_order_relaxed);
    mPanMode.store(std::uint32_t(mode), std::memory_order_relaxed);

    korvo::core::Array* assignments = nullptr;
    const bool haveAssignments = dictionary.GetArray("output assignments", assignments);
    for (std::uint32_t bus = 0; bus < mNumBuses; ++bus) {
        // Without a saved list, bus 0 alone is assigned. With one, a bus for which it yields no
        // number is off: a list of 0, 1 on a strip with three buses leaves just bus 1 assigned.
        bool assigned = bus == 0;
        if (haveAssignments) {
            const auto* entry = assignments->get<korvo::core::Number>(bus);
            assigned = entry && entry->sint32() != 0;
        }
        SetOutputAssignment(bus, assigned);
    }
    return status::ok;
}

void CAEffectStrip::PrintExtra(FILE* file) const
{
    const auto flag = [](const std::atomic<bool>& value) { return value.load(std::memory_order_relaxed) ? 'T' : 'F'; };
    // Any mode other than kPanModeNormal is printed as constrained stereo.
    std::fprintf(file,
                 "Volume:%.2f, M:%c, S:%c, A:%c, Pan: [a=%.3f,d=%.3f,e=%.3f] width angle=%.3f, mode=%s\n",
                 double(GetVolume()), flag(mIsMuted), flag(mIsSoloed), flag(mIsActive), double(GetPanAzimuth()),
                 double(GetPanDistance()), double(GetPanElevation()), double(GetPanAngle()),
                 GetPanMode() == kPanModeNormal ? "normal" : "constrained stereo");
    mPanner.Print(file);
}

// -- Requests from other threads ---------------------------------------------------------------

void CAEffectStrip::PostPendingEdits()
{
    // Requests are gathered: if a fader moves ten times before the main thread gets to it, the
    // first move queues the call and the other nine find the flag set. The caller must have stored
    // its request before coming here.
    if (mApplyQueued.exchange(true))
        return;
    korvo::app::performOnMainThread(mGuard, [this] { ApplyPendingEdits(); });
}

// Runs on the main thread, where the setters called below take their direct branch. It first
// carries out the waiting requests, then replaces what live writes left on the mixer, and finally
// publishes a fresh live copy.
void CAEffectStrip::ApplyPendingEdits()
{
    // Cleared first: a request stored from now on queues another apply.
    mApplyQueued.store(false);
    const bool liveWritten = mLiveWritten.exchange(false);
    // Tells ApplyMixerInputEnable during this pass that a live unmute has already opened the
    // input, so the inserts are not reset while they play. It is cleared again at the end.
    mInputOnLive = mLiveInputOn.exchange(false);
    // A request stays visible to the getters until its value is stored, and is
    // cleared only when no newer one replaced it meanwhile.
    const auto perform = [](std::atomic<std::int8_t>& pending, const auto& apply) {
        // If 1 is read here and another thread stores 0 during apply, the exchange finds 0 instead
        // of 1 and leaves it in place. That thread's own post has queued a further pass, which
        // applies the 0.
        std::int8_t value = pending.load();
        if (value == kNoRequest)
            return;
        apply(value != 0);
        pending.compare_exchange_strong(value, kNoRequest);
    };
    perform(mPendingActive, [this](bool on) { SetActive(on); });
    perform(mPendingMute, [this](bool on) { SetMute(on); });
    perform(mPendingSolo, [this](bool on) { SetSolo(on); });
    for (std::uint32_t bus = 0; bus < mNumBuses; ++bus)
        perform(mPendingAssignments[bus], [this, bus](bool on) { SetOutputAssignment(bus, on); });
    // A pan request covers a gain request, since RecomputePan ends in ApplyGains. The flags are
    // taken before the values are read, so a later change raises its flag again.
    const bool pan = mPendingPan.exchange(false);
    const bool gains = mPendingGains.exchange(false);
    if (pan)
        RecomputePan(true);
    else if (gains || liveWritten)
        ApplyGains(true);
    // Needed even when the setters found nothing to do. If another thread mutes and unmutes before
    // this pass, SetMute sees no change, yet the mixer holds live writes. Likewise a live mute of
    // a soloed strip has closed its input, and IsInputWanted opens it again.
    if (liveWritten) {
        // What the live writes left on the mixer gives way to the state just applied.
        ApplyMixerInputEnable(IsInputWanted(), true, false);
        RestoreLiveSource();
    }
    mInputOnLive = false;
    // Also after a refused live write: the strip's place is known anew.
    PublishLiveMix();
}

// Reads the stored flags, so it gives the right answer once the waiting requests have been
// applied.
bool CAEffectStrip::IsInputWanted() const
{
    // A soloed strip keeps its input while muted (see SetMute).
    return mIsActive.load(std::memory_order_relaxed) && mIsAudible.load(std::memory_order_relaxed) &&
           (!mIsMuted.load(std::memory_order_relaxed) || mIsSoloed.load(std::memory_order_relaxed));
}

// -- Live writes from other threads ------------------------------------------------------------

bool CAEffectStrip::GetLiveSource(LiveSource& source) const
{
    // Just a head on a matrix mixer has an output that a live unmute can switch on. For any other
    // head the answer is false and source is left as it was.
    if (!dynamic_cast<korvo::units::MatrixMixer*>(mHead.GetAudioUnit()))
        return false;
    source.mixer = mHead;
    source.element = mHeadElement;
    return true;
}

void CAEffectStrip::RestoreLiveSource() { ApplySoundState(); }

// Builds a new copy from the strip's current state and exchanges it under the lock. The building
// is done before the lock is taken, so a live writer waits for no more than the exchange.
void CAEffectStrip::PublishLiveMix()
{
    // Declared before the lock and therefore destroyed after it is released. It stays null when no
    // usable copy can be made; live writes then answer false and the main thread does the work.
    std::unique_ptr<LiveMix> live;
    auto* mixer = dynamic_cast<korvo::units::MatrixMixer*>(mTail.GetAudioUnit());
    // An odd generation is treated as unusable, and a tail that is not a matrix mixer gets 1 to
    // fall out the same way. Generation 6 gives a copy; 7 leaves none until the next publish.
    const std::uint32_t generation = mixer ? mixer->layoutGeneration() : 1;
    // The channel counts must agree because one panner row per strip channel is copied below,
    // without a test for a missing row.
    if (mixer && !(generation & 1u) && mTailElement != kNoElement && mNumChannels == mPanner.GetInputChannels()) {
        live = std::make_unique<LiveMix>(mPanner);
        live->tail = mTail;
        live->mixer = mixer;
        live->generation = generation;
        live->tailElement = mTailElement;
        live->startChannel = mStartChannel;
        live->numChannels = mNumChannels;
        for (std::uint32_t bus = 0; bus < mNumBuses; ++bus)
            live->panner.SetBusInUse(bus, mPanner.IsBusInUse(bus));
        live->panner.SetBypassed(mPanner.IsBypassed());
        const CAAudioChannelLayout& layout = mPanner.GetInputLayout();
        live->panner.SetInput(mNumChannels, layout.GetNumberChannels() ? &layout : nullptr);
        const std::uint32_t row = mPanner.GetRowLength();
        // The finished gains are copied, so a live volume change can multiply them without
        // computing the pan again.
        for (std::uint32_t i = 0; i < mNumChannels; ++i)
            std::copy_n(mPanner.GetPanValues(i), row, live->panner.GetPanValues(i));
        if (GetLiveSource(live->source)) {
            live->sourceMixer = dynamic_cast<korvo::units::MatrixMixer*>(live->source.mixer.GetAudioUnit());
            // An unusable generation on the source's mixer drops just the source: a live unmute
            // still opens the strip's input and leaves the feed to the main thread.
            live->sourceGeneration = live->sourceMixer ? live->sourceMixer->layoutGeneration() : 1;
            if (live->sourceGeneration & 1u)
                live->sourceMixer = nullptr;
        }
    }
    std::lock_guard lock(mLiveMutex);
    mLive.swap(live);
    // The copy replaced is freed here, on the main thread, after the lock.
}

bool CAEffectStrip::WriteLiveGains(bool recomputePan)
{
    std::lock_guard lock(mLiveMutex);
    if (!mLive)
        return false;
    LiveMix& live = *mLive;
    // The generation is read before the first write and compared again in CheckLiveWrite. A
    // mismatch already here means that the copied channel numbers may be outdated, so nothing is
    // written.
    const std::uint32_t generation = live.mixer->layoutGeneration();
    if (generation != live.generation)
        return false;
    if (recomputePan) {
        live.panner.SetBypassed(GetPanMode() == kPanModeBypass);
        if (live.panner.ComputeAllGains(GetPanAngle(), GetPanAzimuth(), GetPanDistance(), GetPanElevation()) !=
            status::ok)
            return false;
    }
    // The mixer refuses a write for a gain that is not a finite number (as it
    // then is at every crosspoint) or when its layout moved under the copy,
    // which the check below finds: the main thread then writes every strip again.
    (void)WriteCrosspoints(live.tail, live.panner, live.startChannel, live.numChannels, GetVolume());
    // Set even if a write was refused: the next ApplyPendingEdits then writes the gains and the
    // input switch again from the strip's own state.
    mLiveWritten.store(true);
    CheckLiveWrite(live, generation);
    return true;
}

bool CAEffectStrip::WriteLiveMute(bool muted)
{
    std::lock_guard lock(mLiveMutex);
    if (!mLive)
        return false;
    LiveMix& live = *mLive;
    const std::uint32_t generation = live.mixer->layoutGeneration();
    if (generation != live.generation)
        return false;
    // The getters include waiting requests, so an activation or solo asked for just before counts
    // here. Unmuting a strip that is not soloed while another one is gives false, and the input
    // stays closed.
    const bool on = !muted && IsActive() && (IsSoloed() || !mMixer->WasAnyStripSoloed());
    // What feeds the strip is switched on first; a mute leaves it to the main thread.
    if (on && live.sourceMixer && live.sourceMixer->layoutGeneration() == live.sourceGeneration) {
        live.source.mixer.SetParameter(au::parameter::matrixEnable, au::Scope::output, live.source.element, 1.0f);
        // If the source's mixer changed its layout during the write, the switch may have reached
        // another element, so the main thread applies the sound state again.
        if (live.sourceMixer->layoutGenerationAfterWrites() != live.sourceGeneration)
            korvo::app::performOnMainThread(mGuard, [this] { RestoreLiveSource(); });
    }
    live.tail.SetParameter(au::parameter::matrixEnable, au::Scope::input, live.tailElement, on ? 1.0f : 0.0f);
    // Holds the latest live switch: after an unmute followed by a mute it is false, and the next
    // real opening resets the inserts as usual.
    mLiveInputOn.store(on);
    mLiveWritten.store(true);
    CheckLiveWrite(live, generation);
    return true;
}

// Second half of the generation check, run after the writes. If a strip wrote channels 4 and 5
// while an earlier element shrank from 2 channels to 1, it now belongs on 3 and 4, and channel 5
// may be its neighbour's. That is why the strips of the whole mixer are configured again, not just
// this one.
void CAEffectStrip::CheckLiveWrite(const LiveMix& live, std::uint32_t generation)
{
    // The layout changed while the values were written: they may have landed on
    // another strip's channels.
    if (live.mixer->layoutGenerationAfterWrites() != generation)
        korvo::app::performOnMainThread(mGuard, [this] { mMixer->ConfigureStrips(); });
}
