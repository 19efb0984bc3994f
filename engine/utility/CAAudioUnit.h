#pragma once
// The handle through which the system talks to a unit instance.
//
// Handles are copied by value; every copy of one instance shares one
// reference-counted AUState, and the last copy to go closes the instance, but
// only when a handle opened it: units that belong to a graph node, and bare
// instances wrapped by a handle, are never closed by their handles.
//
// Render, GetParameter, SetParameter and SendMIDIEvent are for the render and
// MIDI threads: they take no lock and allocate nothing. Everything else is for
// the main thread.

#include "engine/utility/CAAudioChannelLayout.h"
#include "engine/utility/CABufferList.h"
#include "engine/utility/CAComponent.h"
#include "engine/utility/CAReferenceCounted.h"
#include "engine/utility/CAStreamBasicDescription.h"
#include "platform/audiounit/Types.h"
#include "platform/audiounit/Unit.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

using AudioUnit = korvo::au::Unit*;
using AUNode = korvo::au::NodeID;
using AudioUnitScope = korvo::au::Scope;
using AudioUnitElement = korvo::au::Element;
using AudioUnitParameterID = korvo::au::ParameterID;

// The address of one parameter of a unit.
struct AudioUnitParameter {
    AudioUnit mAudioUnit = nullptr;
    AudioUnitParameterID mParameterID = 0;
    AudioUnitScope mScope = AudioUnitScope::global;
    AudioUnitElement mElement = 0;
};

class ElementChannelCounts;

class CAAudioUnit {
public:
    // Node value of a handle made from a bare instance.
    static constexpr AUNode kBareInstanceNode = 0xFFFFFFFFu;

    // One open instance, shared by every copy of a handle.
    class AUState : public CAReferenceCounted {
    public:
        // Opens a new instance of the component (node 0: closed with the last
        // release). A registry error is thrown as a bare status.
        explicit AUState(const CAComponent& component);
        // An instance owned elsewhere (a graph node, or a bare instance).
        AUState(AUNode node, AudioUnit unit);

        AudioUnit GetUnit() const { return mUnit; }
        AUNode GetNode() const { return mNode; }

    private:
        ~AUState() override;

        std::unique_ptr<korvo::au::Unit> mOwned; // the instance this state opened
        AudioUnit mUnit = nullptr;
        AUNode mNode = 0;
    };

    CAAudioUnit() = default;
    // Opens a new instance; a registry error is thrown as a bare status.
    explicit CAAudioUnit(const CAComponent& component);
    // A unit owned by a graph node; never closed by the handle.
    CAAudioUnit(AUNode node, AudioUnit unit);
    // A bare instance; never closed by the handle.
    explicit CAAudioUnit(AudioUnit unit);
    CAAudioUnit(const CAAudioUnit& other);
    CAAudioUnit& operator=(const CAAudioUnit& other);
    ~CAAudioUnit();

    // Releases the state and forgets it.
    void Close();
    // Opens a new instance into `out`: 0, the registry's error, or -1 for any
    // other failure.
    static korvo::Status Open(const CAComponent& component, CAAudioUnit& out);

    AudioUnit GetAudioUnit() const { return mDataPtr ? mDataPtr->GetUnit() : nullptr; }
    AUNode GetAUNode() const { return mDataPtr ? mDataPtr->GetNode() : 0; }
    bool IsValid() const { return mDataPtr && mDataPtr->GetUnit(); }
    bool HoldsInstance(const AudioUnit& unit) const { return mDataPtr && mDataPtr->GetUnit() == unit; }
    bool operator==(const CAAudioUnit& other) const;
    bool operator==(const AudioUnit& unit) const { return GetAudioUnit() == unit; }

    const CAComponent& Comp() const { return mComp; }
    CAComponent& Comp() { return mComp; }
    const CAComponentDescription& Desc() const { return mComp.Desc(); }

    void Print(FILE* file) const;
    void Print() const { Print(stdout); }

    // -- Render path (-50 for an empty handle) ----------------------------------
    korvo::Status Render(korvo::au::RenderFlags* flags, const korvo::TimeStamp* timeStamp, std::uint32_t outputBus,
                         std::uint32_t frames, AudioBufferList* data);
    korvo::Status Render(korvo::au::RenderFlags* flags, const korvo::TimeStamp* timeStamp, std::uint32_t outputBus,
                         std::uint32_t frames, korvo::BufferList& data);
    korvo::Status GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                               float& value) const;
    korvo::Status SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element, float value,
                               std::uint32_t bufferOffset = 0);
    korvo::Status SendMIDIEvent(std::uint32_t status, std::uint32_t data1, std::uint32_t data2,
                                std::uint32_t frameOffset = 0);
    korvo::Status StartNote(std::uint32_t groupID, float pitch, float velocity, std::uint32_t frameOffset,
                            std::uint32_t* noteInstanceID);
    korvo::Status StopNote(std::uint32_t groupID, std::uint32_t noteInstanceID, std::uint32_t frameOffset);

    // -- Properties (an empty handle gets -50) ------------------------------------
    korvo::Status GetPropertyInfo(korvo::au::PropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                  std::uint32_t* size, bool* writable) const;
    korvo::Status GetProperty(korvo::au::PropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
                              std::uint32_t* size) const;
    korvo::Status SetProperty(korvo::au::PropertyID id, AudioUnitScope scope, AudioUnitElement element,
                              const void* data, std::uint32_t size);

    korvo::Status GetFormat(AudioUnitScope scope, AudioUnitElement element, CAStreamBasicDescription& format) const;
    korvo::Status SetFormat(AudioUnitScope scope, AudioUnitElement element, const CAStreamBasicDescription& format);
    // Channels per frame of the element's format; untouched on error.
    korvo::Status GetNumberChannels(AudioUnitScope scope, AudioUnitElement element, std::uint32_t* channels) const;
    // 32-bit float with that channel count and the current rate: non-interleaved
    // when the current format is non-interleaved PCM, else interleaved.
    korvo::Status SetNumberChannels(AudioUnitScope scope, AudioUnitElement element, std::uint32_t channels);
    korvo::Status GetSampleRate(AudioUnitScope scope, AudioUnitElement element, double* rate) const;
    korvo::Status SetSampleRate(AudioUnitScope scope, AudioUnitElement element, double rate);
    // Every input element, then every output element; the first error is returned.
    korvo::Status SetSampleRateAllElements(double rate);
    korvo::Status GetElementCount(AudioUnitScope scope, std::uint32_t* count) const;
    korvo::Status SetElementCount(AudioUnitScope scope, std::uint32_t count);
    // Whether the scope's element count is writable; untouched on error.
    korvo::Status CanSetElementCount(AudioUnitScope scope, bool* writable) const;

    double GetLatency() const; // seconds; 0 on error
    bool CanBypass() const;
    bool GetBypass() const;
    void SetBypass(bool bypass);

    // The unit's state; the caller owns the value.
    korvo::Status GetClassInfo(korvo::core::Ref<korvo::core::Value>& state) const;
    korvo::Status SetClassInfo(const korvo::core::Value& state);
    korvo::Status SetClassInfoFromDocument(const korvo::core::Value& state);
    // The preset's name, when set, carries one reference for the caller.
    korvo::Status GetPresentPreset(korvo::au::Preset& preset) const;
    korvo::Status SetPresentPreset(const korvo::au::Preset& preset);

    bool HasCustomView() const;
    bool HasChannelLayouts(AudioUnitScope scope, AudioUnitElement element) const;
    // -10879 when the unit lists no layout tags; on success `tags` is replaced.
    korvo::Status GetChannelLayoutTags(AudioUnitScope scope, AudioUnitElement element,
                                       std::vector<korvo::ChannelLayoutTag>& tags) const;
    bool HasChannelLayout(AudioUnitScope scope, AudioUnitElement element) const;
    // On success `layout` takes a copy of the unit's layout; unchanged on error.
    korvo::Status GetChannelLayout(AudioUnitScope scope, AudioUnitElement element,
                                   CAAudioChannelLayout& layout) const;
    korvo::Status SetChannelLayout(AudioUnitScope scope, AudioUnitElement element, const CAAudioChannelLayout& layout);
    korvo::Status SetChannelLayoutData(AudioUnitScope scope, AudioUnitElement element,
                                       const korvo::ChannelLayout* layout, std::uint32_t size);
    void ClearChannelLayout(AudioUnitScope scope, AudioUnitElement element);

    korvo::Status Initialize();
    korvo::Status Uninitialize();
    korvo::Status Reset();

    // -- Channel-count negotiation ------------------------------------------------
    // Whether the unit publishes its channel configurations (effects and offline
    // units are taken to process any count in == out without them).
    bool SupportsChannelCounts() const;
    bool CanDo(int inChannels, int outChannels) const;
    // Whether the scope's element count can be set; `total` gets the scope's
    // channel limit (-1: no limit).
    bool IsScopeDynamic(AudioUnitScope scope, int* total = nullptr) const;
    // Sets the element count of a dynamic scope and each element's channel count
    // (non-interleaved float at `sampleRate`). -10879 for a scope that is not
    // dynamic, -10851 when the channels exceed its limit (nothing changed).
    korvo::Status ConfigureDynamicScope(AudioUnitScope scope, std::uint32_t numElements,
                                        const std::uint32_t* channelsPerElement, double sampleRate);
    bool CanDoPerElementChannels(const ElementChannelCounts& inputs, const ElementChannelCounts& outputs) const;

    bool ValidateChannelPair(int inChannels, int outChannels, const korvo::au::ChannelInfo* configs,
                             std::uint32_t count) const;
    bool ValidateEachCount(const ElementChannelCounts& counts, bool outputSide, const korvo::au::ChannelInfo* configs,
                           std::uint32_t count) const;
    bool FindDynamicLimit(AudioUnitScope scope, int* total, const korvo::au::ChannelInfo* configs,
                          std::uint32_t count) const;

private:
    // The published channel configurations; false when the property is missing
    // or unreadable.
    bool GetChannelConfigurations(std::vector<korvo::au::ChannelInfo>& configs) const;
    bool HasChannelConfigurations() const;
    // Scope whose element count (element 0) exists and is writable.
    bool IsElementCountWritable(AudioUnitScope scope) const;

    CAComponent mComp;
    AUState* mDataPtr = nullptr;
};

// The channel counts of the elements of one scope; up to 8 are kept without
// allocating.
class ElementChannelCounts {
public:
    // The scope's element count and each element's channels per frame; empty
    // when any of them cannot be read.
    ElementChannelCounts(const CAAudioUnit& unit, AudioUnitScope scope);
    // `count` zero counts.
    explicit ElementChannelCounts(std::uint32_t count = 0);
    ElementChannelCounts(const ElementChannelCounts& other);
    ElementChannelCounts& operator=(const ElementChannelCounts& other);
    ~ElementChannelCounts();

    std::uint32_t Count() const { return mCount; }
    std::uint32_t& operator[](std::uint32_t i) { return mData[i]; }
    std::uint32_t operator[](std::uint32_t i) const { return mData[i]; }
    const std::uint32_t* Data() const { return mData; }
    bool IsOnHeap() const { return mOnHeap; }
    // The sum of the counts is at most `total`.
    bool FitsInTotal(int total) const;

    static constexpr std::uint32_t kInlineCount = 8;

private:
    void Resize(std::uint32_t count);

    std::uint32_t* mData;
    std::uint32_t mCount = 0;
    std::uint32_t mInline[kInlineCount] = {};
    bool mOnHeap = false;
};

// Renders one buffer of silence through the unit (its input fed with zeros) and
// resets it, so that its first real render starts from a settled state. Main
// thread only.
korvo::Status PrimeWithSilence(CAAudioUnit& unit, std::uint32_t frames);
korvo::Status ZeroFillRenderCallback(void* refCon, korvo::au::RenderFlags* flags, const korvo::TimeStamp* timeStamp,
                                     korvo::au::Element bus, std::uint32_t frames, korvo::BufferList* data);

// Debug prints of a matrix mixer's state.
void PrintMatrixMixerLevels(FILE* file, AudioUnit unit);
korvo::Status PrintMatrixMixerElements(FILE* file, const char* title, AudioUnit unit, AudioUnitScope scope);

// The channels per frame of an element's format; untouched on error.
korvo::Status GetElementChannelCount(AudioUnit unit, AudioUnitScope scope, AudioUnitElement element,
                                     std::uint32_t* channels);
