/*
 * Passes calls made on a unit handle to the instance behind it and builds typed queries on top of
 * them. A handle holds one counted reference to an AUState, and GetAudioUnit takes the raw unit
 * pointer from it for each forwarded call; an empty handle yields null, which becomes badArgument.
 * The format, rate, bypass, preset and layout methods go through GetPropertyInfo, GetProperty and
 * SetProperty, so that null check covers them as well. The free functions at the end prime a unit
 * with silence before its first real render and print a matrix mixer's state.
 */
#include "engine/utility/CAAudioUnit.h"

#include "platform/core/Value.h"

#include <cstring>
#include <limits>

using korvo::Status;
using korvo::au::Scope;
namespace property = korvo::au::property;
namespace status = korvo::status;

// ---------------------------------------------------------------------------
// Shared state

CAAudioUnit::AUState::AUState(const CAComponent& component)
{
    // A description that matched no registered component gives a null pointer here, which is
    // reported as componentNotFound instead of being dereferenced.
    const korvo::au::Component* c = component.GetComponent();
    const Status result = c ? c->open(mOwned) : status::componentNotFound;
    // An open that reports ok but delivers no instance is turned into generalFailure, so a state
    // built by this constructor holds a non-null unit. The thrown type is a plain Status, which
    // Open catches by that type.
    if (result != status::ok || !mOwned)
        throw Status(result != status::ok ? result : status::generalFailure);
    mUnit = mOwned.get();
    mNode = 0;
}

// mOwned stays empty, and that is what keeps the destructor from closing the instance. The real
// owner must keep the unit alive for as long as handles use it, because mUnit is a plain pointer.
CAAudioUnit::AUState::AUState(AUNode node, AudioUnit unit) : mUnit(unit), mNode(node) {}

CAAudioUnit::AUState::~AUState()
{
    // Only an instance this state opened is closed here.
    mOwned.reset();
    mUnit = nullptr;
    mNode = 0;
}

// ---------------------------------------------------------------------------
// Construction and identity

CAAudioUnit::CAAudioUnit(const CAComponent& component) : mComp(component), mDataPtr(new AUState(component)) {}

CAAudioUnit::CAAudioUnit(AUNode node, AudioUnit unit) : mComp(unit), mDataPtr(new AUState(node, unit)) {}

// The special node value lets GetAUNode tell a wrapped bare instance from one opened here, whose
// node is 0.
CAAudioUnit::CAAudioUnit(AudioUnit unit) : mComp(unit), mDataPtr(new AUState(kBareInstanceNode, unit)) {}

// mDataPtr is already null through its member initializer, so the assignment finds no old state to
// release.
CAAudioUnit::CAAudioUnit(const CAAudioUnit& other) { *this = other; }

CAAudioUnit& CAAudioUnit::operator=(const CAAudioUnit& other)
{
    // Handles that share a state need no count change. The early return also covers
    // self-assignment, where the Release below could drop the last reference and leave the Retain
    // working on a destroyed state.
    if (mDataPtr == other.mDataPtr)
        return *this;
    if (mDataPtr)
        mDataPtr->Release();
    mDataPtr = other.mDataPtr;
    if (mDataPtr)
        mDataPtr->Retain();
    mComp = other.mComp;
    return *this;
}

CAAudioUnit::~CAAudioUnit() { Close(); }

// Clearing the pointer makes a second Close, or the destructor after an explicit Close, do
// nothing. Other copies of the handle keep their own references, and mComp still describes the
// component afterwards.
void CAAudioUnit::Close()
{
    if (mDataPtr) {
        mDataPtr->Release();
        mDataPtr = nullptr;
    }
}

Status CAAudioUnit::Open(const CAComponent& component, CAAudioUnit& out)
{
    try {
        // The new instance is opened in a temporary first, so a throw leaves `out` as it was. On
        // success the assignment releases the old state of `out` and shares the new one, and the
        // temporary's destructor then gives up its own reference.
        out = CAAudioUnit(component);
        return status::ok;
    } catch (Status error) {
        return error;
    } catch (...) {
        return -1;
    }
}

bool CAAudioUnit::operator==(const CAAudioUnit& other) const
{
    // The second test makes handles with separate states equal when they wrap the same instance,
    // such as a node handle and a bare handle to one unit. Two empty handles are equal too.
    return mDataPtr == other.mDataPtr || GetAudioUnit() == other.GetAudioUnit();
}

void CAAudioUnit::Print(FILE* file) const
{
    std::fprintf(file, "AudioUnit:%p\n", static_cast<const void*>(GetAudioUnit()));
    // An empty handle prints just the pointer line, without node or component.
    if (IsValid()) {
        std::fprintf(file, "\tnode=%ld\t", static_cast<long>(GetAUNode()));
        mComp.Print(file);
    }
}

// ---------------------------------------------------------------------------
// Render path

Status CAAudioUnit::Render(korvo::au::RenderFlags* flags, const korvo::TimeStamp* timeStamp, std::uint32_t outputBus,
                           std::uint32_t frames, AudioBufferList* data)
{
    // Checked here because the list is dereferenced on the next line. The overload called below
    // checks the handle and the time stamp.
    if (!data)
        return status::badArgument;
    korvo::BufferList list = AsBufferList(*data);
    return Render(flags, timeStamp, outputBus, frames, list);
}

Status CAAudioUnit::Render(korvo::au::RenderFlags* flags, const korvo::TimeStamp* timeStamp, std::uint32_t outputBus,
                           std::uint32_t frames, korvo::BufferList& data)
{
    AudioUnit unit = GetAudioUnit();
    // The time stamp is passed on by reference, so a null one has to be refused here. The flags
    // pointer is handed to the unit unchecked.
    if (!unit || !timeStamp)
        return status::badArgument;
    return unit->render(flags, *timeStamp, outputBus, frames, data);
}

Status CAAudioUnit::GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                 float& value) const
{
    AudioUnit unit = GetAudioUnit();
    return unit ? unit->getParameter(id, scope, element, value) : status::badArgument;
}

Status CAAudioUnit::SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element, float value,
                                 std::uint32_t bufferOffset)
{
    AudioUnit unit = GetAudioUnit();
    return unit ? unit->setParameter(id, scope, element, value, bufferOffset) : status::badArgument;
}

Status CAAudioUnit::SendMIDIEvent(std::uint32_t midiStatus, std::uint32_t data1, std::uint32_t data2,
                                  std::uint32_t frameOffset)
{
    AudioUnit unit = GetAudioUnit();
    return unit ? unit->midiEvent(midiStatus, data1, data2, frameOffset) : status::badArgument;
}

Status CAAudioUnit::StartNote(std::uint32_t groupID, float pitch, float velocity, std::uint32_t frameOffset,
                              std::uint32_t* noteInstanceID)
{
    AudioUnit unit = GetAudioUnit();
    return unit ? unit->startNote(groupID, pitch, velocity, frameOffset, noteInstanceID) : status::badArgument;
}

Status CAAudioUnit::StopNote(std::uint32_t groupID, std::uint32_t noteInstanceID, std::uint32_t frameOffset)
{
    AudioUnit unit = GetAudioUnit();
    return unit ? unit->stopNote(groupID, noteInstanceID, frameOffset) : status::badArgument;
}

// ---------------------------------------------------------------------------
// Properties

Status CAAudioUnit::GetPropertyInfo(korvo::au::PropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                    std::uint32_t* size, bool* writable) const
{
    AudioUnit unit = GetAudioUnit();
    return unit ? unit->getPropertyInfo(id, scope, element, size, writable) : status::badArgument;
}

Status CAAudioUnit::GetProperty(korvo::au::PropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
                                std::uint32_t* size) const
{
    AudioUnit unit = GetAudioUnit();
    return unit ? unit->getProperty(id, scope, element, data, size) : status::badArgument;
}

Status CAAudioUnit::SetProperty(korvo::au::PropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                const void* data, std::uint32_t size)
{
    AudioUnit unit = GetAudioUnit();
    return unit ? unit->setProperty(id, scope, element, data, size) : status::badArgument;
}

Status CAAudioUnit::GetFormat(AudioUnitScope scope, AudioUnitElement element, CAStreamBasicDescription& format) const
{
    korvo::StreamDescription d;
    std::uint32_t size = sizeof d;
    // The unit fills a local platform struct, and the caller's format is assigned only after
    // success, so a failed read leaves it unchanged.
    const Status result = GetProperty(property::streamFormat, scope, element, &d, &size);
    if (result == status::ok)
        format = d;
    return result;
}

Status CAAudioUnit::SetFormat(AudioUnitScope scope, AudioUnitElement element, const CAStreamBasicDescription& format)
{
    const korvo::StreamDescription d = format.AsStreamDescription();
    return SetProperty(property::streamFormat, scope, element, &d, sizeof d);
}

Status CAAudioUnit::GetNumberChannels(AudioUnitScope scope, AudioUnitElement element, std::uint32_t* channels) const
{
    // This asks the unit for its format directly and does not pass through GetProperty; the helper
    // makes the null check for an empty handle.
    return GetElementChannelCount(GetAudioUnit(), scope, element, channels);
}

Status CAAudioUnit::SetNumberChannels(AudioUnitScope scope, AudioUnitElement element, std::uint32_t channels)
{
    CAStreamBasicDescription format;
    // Any non-zero status counts as an error. Without the current format neither the rate nor the
    // interleaving to keep is known, so nothing is set.
    if (Status result = GetFormat(scope, element, format))
        return result;
    // The non-interleaved flag is looked at only for linear PCM; an element with another format
    // ends up with interleaved float.
    const bool nonInterleaved = format.mFormatID == korvo::format::linearPCM &&
                                (format.mFormatFlags & korvo::formatFlags::isNonInterleaved) != 0;
    CAStreamBasicDescription wanted;
    wanted.mSampleRate = format.mSampleRate;
    wanted.mFormatID = korvo::format::linearPCM;
    wanted.mFramesPerPacket = 1;
    wanted.mChannelsPerFrame = channels;
    wanted.mBitsPerChannel = 32;
    // The byte sizes describe one buffer. Non-interleaved audio has a buffer per channel, so a
    // frame takes 4 bytes whatever the count; interleaved audio puts all channels in one buffer,
    // so 2 channels give 8 bytes per frame and 6 give 24.
    if (nonInterleaved) {
        wanted.mFormatFlags = korvo::formatFlags::canonicalNonInterleaved;
        wanted.mBytesPerFrame = wanted.mBytesPerPacket = 4;
    } else {
        wanted.mFormatFlags = korvo::formatFlags::isFloat | korvo::formatFlags::isPacked;
        wanted.mBytesPerFrame = wanted.mBytesPerPacket = 4 * channels;
    }
    return SetFormat(scope, element, wanted);
}

Status CAAudioUnit::GetSampleRate(AudioUnitScope scope, AudioUnitElement element, double* rate) const
{
    double value = 0;
    std::uint32_t size = sizeof value;
    const Status result = GetProperty(property::sampleRate, scope, element, &value, &size);
    if (result == status::ok && rate)
        *rate = value;
    return result;
}

Status CAAudioUnit::SetSampleRate(AudioUnitScope scope, AudioUnitElement element, double rate)
{
    CAStreamBasicDescription format;
    // The rate is changed by reading the whole stream format, replacing one field and writing it
    // back, so channel count and sample layout stay as they are. GetSampleRate reads the separate
    // sampleRate property instead.
    if (Status result = GetFormat(scope, element, format))
        return result;
    format.mSampleRate = rate;
    return SetFormat(scope, element, format);
}

Status CAAudioUnit::SetSampleRateAllElements(double rate)
{
    for (Scope scope : {Scope::input, Scope::output}) {
        std::uint32_t count = 0;
        // An error ends the walk at once, and elements handled before it keep the new rate. An
        // output failure, for example, leaves the inputs already changed.
        if (Status result = GetElementCount(scope, &count))
            return result;
        for (std::uint32_t i = 0; i < count; ++i)
            if (Status result = SetSampleRate(scope, i, rate))
                return result;
    }
    return status::ok;
}

Status CAAudioUnit::GetElementCount(AudioUnitScope scope, std::uint32_t* count) const
{
    std::uint32_t value = 0;
    std::uint32_t size = sizeof value;
    const Status result = GetProperty(property::elementCount, scope, 0, &value, &size);
    // Reading into a local leaves the caller's count alone on error and allows a null `count` when
    // just the status matters.
    if (result == status::ok && count)
        *count = value;
    return result;
}

Status CAAudioUnit::SetElementCount(AudioUnitScope scope, std::uint32_t count)
{
    return SetProperty(property::elementCount, scope, 0, &count, sizeof count);
}

Status CAAudioUnit::CanSetElementCount(AudioUnitScope scope, bool* writable) const
{
    bool canWrite = false;
    // The size is of no interest here, so null is passed for it; this asks about the property
    // without reading its value.
    const Status result = GetPropertyInfo(property::elementCount, scope, 0, nullptr, &canWrite);
    if (result == status::ok && writable)
        *writable = canWrite;
    return result;
}

double CAAudioUnit::GetLatency() const
{
    double seconds = 0;
    std::uint32_t size = sizeof seconds;
    if (GetProperty(property::latency, Scope::global, 0, &seconds, &size) != status::ok)
        return 0;
    return seconds;
}

bool CAAudioUnit::CanBypass() const
{
    bool writable = false;
    // The property must both exist and be writable; a unit that merely reports its bypass state
    // does not qualify.
    return GetPropertyInfo(property::bypassEffect, Scope::global, 0, nullptr, &writable) == status::ok && writable;
}

bool CAAudioUnit::GetBypass() const
{
    std::uint32_t value = 0;
    std::uint32_t size = sizeof value;
    if (GetProperty(property::bypassEffect, Scope::global, 0, &value, &size) != status::ok)
        return false;
    return value != 0;
}

void CAAudioUnit::SetBypass(bool bypass)
{
    const std::uint32_t value = bypass ? 1 : 0;
    // The status is dropped, so a unit that refuses the change does so silently; GetBypass shows
    // the state the unit reports.
    SetProperty(property::bypassEffect, Scope::global, 0, &value, sizeof value);
}

Status CAAudioUnit::GetClassInfo(korvo::core::Ref<korvo::core::Value>& state) const
{
    AudioUnit unit = GetAudioUnit();
    return unit ? unit->getClassInfo(state) : status::badArgument;
}

Status CAAudioUnit::SetClassInfo(const korvo::core::Value& state)
{
    AudioUnit unit = GetAudioUnit();
    return unit ? unit->setClassInfo(state) : status::badArgument;
}

Status CAAudioUnit::SetClassInfoFromDocument(const korvo::core::Value& state)
{
    AudioUnit unit = GetAudioUnit();
    return unit ? unit->setClassInfoFromDocument(state) : status::badArgument;
}

Status CAAudioUnit::GetPresentPreset(korvo::au::Preset& preset) const
{
    std::uint32_t size = sizeof preset;
    return GetProperty(property::presentPreset, Scope::global, 0, &preset, &size);
}

Status CAAudioUnit::SetPresentPreset(const korvo::au::Preset& preset)
{
    return SetProperty(property::presentPreset, Scope::global, 0, &preset, sizeof preset);
}

bool CAAudioUnit::HasCustomView() const
{
    // Either kind of view is enough. A property that exists but has size 0 lists no view and is
    // passed over.
    for (korvo::au::PropertyID id : {property::uiComponentList, property::cocoaUI}) {
        std::uint32_t size = 0;
        if (GetPropertyInfo(id, Scope::global, 0, &size, nullptr) == status::ok && size > 0)
            return true;
    }
    return false;
}

bool CAAudioUnit::HasChannelLayouts(AudioUnitScope scope, AudioUnitElement element) const
{
    return GetPropertyInfo(property::supportedChannelLayoutTags, scope, element, nullptr, nullptr) == status::ok;
}

Status CAAudioUnit::GetChannelLayoutTags(AudioUnitScope scope, AudioUnitElement element,
                                         std::vector<korvo::ChannelLayoutTag>& tags) const
{
    std::uint32_t size = 0;
    // Any failure of this query is reported as invalidProperty, whatever status the unit gave.
    // Errors from the read further down are returned unchanged.
    if (GetPropertyInfo(property::supportedChannelLayoutTags, scope, element, &size, nullptr) != status::ok)
        return status::invalidProperty;
    std::vector<korvo::ChannelLayoutTag> read(size / sizeof(korvo::ChannelLayoutTag));
    // The division above drops a trailing partial tag, so the size is computed again to match the
    // vector exactly and the unit is not told of more room than there is.
    size = static_cast<std::uint32_t>(read.size() * sizeof(korvo::ChannelLayoutTag));
    const Status result =
        GetProperty(property::supportedChannelLayoutTags, scope, element, read.empty() ? nullptr : read.data(), &size);
    if (result != status::ok)
        return result;
    // The unit may deliver fewer bytes than it announced, so the list is cut to what was read.
    // `tags` is replaced only after this, which keeps the caller's list intact on error.
    read.resize(size / sizeof(korvo::ChannelLayoutTag));
    tags = std::move(read);
    return status::ok;
}

bool CAAudioUnit::HasChannelLayout(AudioUnitScope scope, AudioUnitElement element) const
{
    return GetPropertyInfo(property::channelLayout, scope, element, nullptr, nullptr) == status::ok;
}

Status CAAudioUnit::GetChannelLayout(AudioUnitScope scope, AudioUnitElement element,
                                     CAAudioChannelLayout& layout) const
{
    std::uint32_t size = 0;
    if (Status result = GetPropertyInfo(property::channelLayout, scope, element, &size, nullptr))
        return result;
    // A block shorter than the fixed header cannot hold the description count that is read from it
    // below.
    if (size < korvo::ChannelLayout::headerSize)
        return status::invalidPropertyValue;
    // Aligned storage for the layout block.
    std::vector<korvo::ChannelDescription> storage(size / sizeof(korvo::ChannelDescription) + 1);
    // The storage is counted in whole descriptions, and the extra one makes up for the rounding
    // down. If a description took 20 bytes, a 32-byte layout would get 1 + 1 entries, or 40 bytes.
    if (Status result = GetProperty(property::channelLayout, scope, element, storage.data(), &size))
        return result;
    const auto* block = reinterpret_cast<const korvo::ChannelLayout*>(storage.data());
    // `size` now holds what the unit reports it wrote, so it is tested again. The header test must
    // come first, because the second test reads descriptionCount out of the block; that one makes
    // sure the descriptions the block claims were really delivered before the layout is copied.
    if (size < korvo::ChannelLayout::headerSize || size < korvo::ChannelLayout::sizeFor(block->descriptionCount))
        return status::invalidPropertyValue;
    layout.SetLayout(block);
    return status::ok;
}

Status CAAudioUnit::SetChannelLayout(AudioUnitScope scope, AudioUnitElement element, const CAAudioChannelLayout& layout)
{
    return SetChannelLayoutData(scope, element, layout.GetLayout(), layout.GetSize());
}

Status CAAudioUnit::SetChannelLayoutData(AudioUnitScope scope, AudioUnitElement element,
                                         const korvo::ChannelLayout* layout, std::uint32_t size)
{
    return SetProperty(property::channelLayout, scope, element, layout, size);
}

void CAAudioUnit::ClearChannelLayout(AudioUnitScope scope, AudioUnitElement element)
{
    // Null data with size 0 asks the unit to drop its layout. The status is ignored, so a unit
    // that does not accept this keeps its layout without notice.
    SetProperty(property::channelLayout, scope, element, nullptr, 0);
}

Status CAAudioUnit::Initialize()
{
    AudioUnit unit = GetAudioUnit();
    return unit ? unit->initialize() : status::badArgument;
}

Status CAAudioUnit::Uninitialize()
{
    AudioUnit unit = GetAudioUnit();
    return unit ? unit->uninitialize() : status::badArgument;
}

Status CAAudioUnit::Reset()
{
    AudioUnit unit = GetAudioUnit();
    // Global scope, element 0 addresses the unit as a whole, not a single bus.
    return unit ? unit->reset(Scope::global, 0) : status::badArgument;
}

// ---------------------------------------------------------------------------
// Free functions

Status GetElementChannelCount(AudioUnit unit, AudioUnitScope scope, AudioUnitElement element, std::uint32_t* channels)
{
    if (!unit)
        return status::badArgument;
    korvo::StreamDescription format;
    const Status result = unit->getFormat(scope, element, format);
    // The format is read into a local, so `channels` changes only on success, and it may be null
    // when just the status is wanted.
    if (result == status::ok && channels)
        *channels = format.channelsPerFrame;
    return result;
}

// Render callback that supplies silence: it clears byteSize bytes of each buffer, skips buffers
// without memory, and always reports ok. It leaves the render flags alone and uses no context
// pointer, so one constant callback struct serves for all units.
Status ZeroFillRenderCallback(void*, korvo::au::RenderFlags*, const korvo::TimeStamp*, korvo::au::Element,
                              std::uint32_t, korvo::BufferList* data)
{
    if (data)
        for (std::uint32_t i = 0; i < data->count; ++i)
            if (data->buffers[i].data)
                std::memset(data->buffers[i].data, 0, data->buffers[i].byteSize);
    return status::ok;
}

namespace {
const korvo::au::RenderCallbackStruct kZeroFillCallback{&ZeroFillRenderCallback, nullptr};
}

Status PrimeWithSilence(CAAudioUnit& unit, std::uint32_t frames)
{
    bool installed = false;
    CAStreamBasicDescription format;
    // A unit that reports no format for input 0, such as a generator, needs no input fed and is
    // primed without the callback. `installed` remembers which case applied, so the cleanup below
    // runs only when it is needed.
    if (unit.GetFormat(Scope::input, 0, format) == status::ok) {
        if (Status result =
                unit.SetProperty(property::setRenderCallback, Scope::input, 0, &kZeroFillCallback, sizeof kZeroFillCallback))
            return result;
        installed = true;
    }

    // From here on errors are kept in `result` instead of being returned, because the silence
    // callback must still be taken off the input.
    Status result = unit.GetFormat(Scope::output, 0, format);
    if (result == status::ok) {
        try {
            AUOutputBufferList buffers(format, frames);
            buffers.Prepare(frames, true); // the unit renders into its own memory
            korvo::TimeStamp timeStamp;
            timeStamp.sampleTime = 0;
            // Only the sample time is marked valid, so the unit is told to ignore the other time
            // fields. Rendering starts at sample 0.
            timeStamp.flags = korvo::timeStampFlags::sampleTimeValid;
            korvo::au::RenderFlags flags = 0;
            result = unit.Render(&flags, &timeStamp, 0, frames, buffers.GetBufferList());
            // The reset clears what the silent render left behind, such as its place in time. It
            // is skipped when the render failed, and its own status does not affect the result.
            if (result == status::ok)
                unit.Reset();
        } catch (Status error) {
            result = error;
        } catch (...) {
            // Setting up the buffers can throw, for example when memory runs out. Catching
            // everything here keeps an exception from skipping the callback removal below.
            result = status::memoryFull;
        }
    }

    // An empty callback struct takes the silence source off again; if it stayed, the unit would go
    // on pulling zeros. Input 0 is left without a callback whatever it had before, so a caller
    // should connect its real source after priming.
    if (installed) {
        const korvo::au::RenderCallbackStruct none{};
        unit.SetProperty(property::setRenderCallback, Scope::input, 0, &none, sizeof none);
    }
    return result;
}

Status PrintMatrixMixerElements(FILE* file, const char* title, AudioUnit unit, AudioUnitScope scope)
{
    if (!unit)
        return status::badArgument;
    std::uint32_t count = 0;
    if (Status result = unit->getElementCount(scope, count))
        return result;
    std::fprintf(file, "\t%s Elements:\n\t\t", title);
    for (std::uint32_t i = 0; i < count; ++i) {
        float enable = 0;
        // An element whose enable parameter cannot be read is shown as off, while a failing format
        // read below ends the listing with that error.
        if (unit->getParameter(korvo::au::parameter::matrixEnable, scope, i, enable) != status::ok)
            enable = 0;
        korvo::StreamDescription format;
        if (Status result = unit->getFormat(scope, i, format))
            return result;
        const bool on = enable != 0;
        // Brackets and letter both show the enable state: element 0 with 2 channels prints as
        // 0:[2, T] when enabled and as 0:{2, F} when disabled.
        std::fprintf(file, "%d:%c%d, %c%c  ", static_cast<int>(i), on ? '[' : '{',
                     static_cast<int>(format.channelsPerFrame), on ? 'T' : 'F', on ? ']' : '}');
    }
    std::fputc('\n', file);
    return status::ok;
}

void PrintMatrixMixerLevels(FILE* file, AudioUnit unit)
{
    if (!unit)
        return;
    // The unit fills in the number of input channels first, then the number of output channels.
    std::uint32_t dims[2] = {0, 0};
    std::uint32_t size = sizeof dims;
    if (unit->getProperty(property::matrixDimensions, Scope::global, 0, dims, &size) != status::ok)
        return;
    const std::uint64_t inputs = dims[0];
    const std::uint64_t outputs = dims[1];
    const std::uint64_t cells = (inputs + 1) * (outputs + 1);
    // The limit of 16,777,216 cells, 64 MB of floats, bounds the allocation for the dimensions a
    // unit reports and lets the byte size computed below fit in 32 bits.
    if (cells > (1u << 24))
        return;
    std::vector<float> levels(cells);
    size = static_cast<std::uint32_t>(cells * sizeof(float));
    if (unit->getProperty(property::matrixLevels, Scope::global, 0, levels.data(), &size) != status::ok)
        return;

    std::fprintf(file, "\tInput Channels = %d, Output Channels = %d\n", static_cast<int>(inputs),
                 static_cast<int>(outputs));
    PrintMatrixMixerElements(file, "Input", unit, Scope::input);
    PrintMatrixMixerElements(file, "Output", unit, Scope::output);
    // The levels form a grid with one extra row and column for volumes, and the last cell is the
    // global volume. With 2 inputs and 2 outputs there are 9 cells in rows of 3: cells 0 and 1 are
    // input 0's crosspoints, cell 2 its volume, cells 6 and 7 the output volumes and cell 8 the
    // global one.
    std::fprintf(file, "\tGlobal Volume: %.3f\n", static_cast<double>(levels[cells - 1]));
    const std::uint64_t stride = outputs + 1;
    for (std::uint64_t r = 0; r < inputs; ++r) {
        // The input's volume sits in the last column but is printed first, ahead of its crosspoint
        // levels in parentheses.
        std::fprintf(file, "\t%.3f   ", static_cast<double>(levels[r * stride + outputs]));
        for (std::uint64_t c = 0; c < outputs; ++c)
            std::fprintf(file, "(%.3f) ", static_cast<double>(levels[r * stride + c]));
        std::fputc('\n', file);
    }
    // Eight spaces stand in for the input volume column, and each output volume takes eight
    // characters like a crosspoint such as (0.500) with its space, so the volumes line up under
    // their columns.
    std::fputs("\t        ", file);
    for (std::uint64_t c = 0; c < outputs; ++c)
        std::fprintf(file, " %.3f  ", static_cast<double>(levels[inputs * stride + c]));
    std::fputc('\n', file);
}
