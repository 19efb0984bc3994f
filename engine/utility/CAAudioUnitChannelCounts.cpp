// The channel-count negotiation of CAAudioUnit: which channel counts a unit can
// take, answered from its published channel configurations (property 13) and
// the writability of its element counts (property 11).

#include "engine/utility/CAAudioUnit.h"

#include <cstdlib>
#include <new>

using korvo::Status;
using korvo::au::ChannelInfo;
using korvo::au::Scope;
namespace property = korvo::au::property;
namespace status = korvo::status;

namespace {

bool isEffectOrOffline(const CAComponentDescription& d)
{
    return d.IsEffect() || d.componentType == componentType::offline;
}

int magnitude(int v) { return v < 0 ? -v : v; }

// The pairs {-1, -2} and {-2, -1} accept any input count with any output count, unlike {-1, -1},
// where the two counts must agree unless one is zero.
bool isWildcardPair(const ChannelInfo& c)
{
    return (c.inChannels == -1 && c.outChannels == -2) || (c.inChannels == -2 && c.outChannels == -1);
}

} // namespace

// ---------------------------------------------------------------------------
// ElementChannelCounts

ElementChannelCounts::ElementChannelCounts(std::uint32_t count) : mData(mInline) { Resize(count); }

// Takes a snapshot of the scope's current channel counts. If a query fails the result is empty,
// just as for a scope with no elements, so callers compare Count() with the number they expect.
ElementChannelCounts::ElementChannelCounts(const CAAudioUnit& unit, AudioUnitScope scope) : mData(mInline)
{
    std::uint32_t count = 0;
    if (unit.GetElementCount(scope, &count) != status::ok)
        return;
    Resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (unit.GetNumberChannels(scope, i, &mData[i]) != status::ok) {
            Resize(0);
            return;
        }
    }
}

ElementChannelCounts::ElementChannelCounts(const ElementChannelCounts& other) : mData(mInline) { *this = other; }

ElementChannelCounts& ElementChannelCounts::operator=(const ElementChannelCounts& other)
{
    // Resize zeroes or frees the current storage, so self-assignment would otherwise wipe the
    // counts before they are copied.
    if (this == &other)
        return *this;
    Resize(other.mCount);
    for (std::uint32_t i = 0; i < mCount; ++i)
        mData[i] = other.mData[i];
    return *this;
}

ElementChannelCounts::~ElementChannelCounts()
{
    if (mOnHeap)
        std::free(mData);
}

// Old values are not kept: every count becomes 0. Up to kInlineCount entries lie in mInline, more
// go to the heap, and mOnHeap records which, so that only heap memory is freed.
void ElementChannelCounts::Resize(std::uint32_t count)
{
    if (mOnHeap)
        std::free(mData);
    // Fall back to the inline array before allocating, so that a throw leaves the object empty and
    // no pointer to freed memory behind.
    mData = mInline;
    mOnHeap = false;
    if (count > kInlineCount) {
        mData = static_cast<std::uint32_t*>(std::calloc(count, sizeof(std::uint32_t)));
        if (!mData) {
            mData = mInline;
            mCount = 0;
            throw std::bad_alloc();
        }
        mOnHeap = true;
    } else {
        for (std::uint32_t& c : mInline)
            c = 0;
    }
    mCount = count;
}

// The 64-bit sum keeps large counts from wrapping to a small total. A limit of -1 would refuse
// everything, so callers test for a positive limit first.
bool ElementChannelCounts::FitsInTotal(int total) const
{
    std::int64_t sum = 0;
    for (std::uint32_t i = 0; i < mCount; ++i)
        sum += mData[i];
    return sum <= total;
}

// ---------------------------------------------------------------------------
// Negotiation

bool CAAudioUnit::HasChannelConfigurations() const
{
    return GetPropertyInfo(property::supportedNumChannels, Scope::global, 0, nullptr, nullptr) == status::ok;
}

// Asks for the size, then fetches that many entries. Use configs only when this returns true,
// since a failed fetch leaves zero-filled entries in it.
bool CAAudioUnit::GetChannelConfigurations(std::vector<ChannelInfo>& configs) const
{
    std::uint32_t size = 0;
    if (GetPropertyInfo(property::supportedNumChannels, Scope::global, 0, &size, nullptr) != status::ok)
        return false;
    configs.assign(size / sizeof(ChannelInfo), ChannelInfo{});
    size = static_cast<std::uint32_t>(configs.size() * sizeof(ChannelInfo));
    if (GetProperty(property::supportedNumChannels, Scope::global, 0, configs.empty() ? nullptr : configs.data(),
                    &size) != status::ok)
        return false;
    // The fetch may report fewer bytes than were offered; drop the entries it did not fill.
    configs.resize(size / sizeof(ChannelInfo));
    return true;
}

bool CAAudioUnit::IsElementCountWritable(AudioUnitScope scope) const
{
    bool writable = false;
    return CanSetElementCount(scope, &writable) == status::ok && writable;
}

bool CAAudioUnit::SupportsChannelCounts() const
{
    return HasChannelConfigurations() || isEffectOrOffline(Desc());
}

// The first configuration that accepts the pair decides. A value of 0 or more is exact. Beside an
// exact value, -1 stands for any count, and a lower value is an upper limit that holds only if
// that side's element count is writable. With no configurations the answer is false.
bool CAAudioUnit::ValidateChannelPair(int in, int out, const ChannelInfo* configs, std::uint32_t count) const
{
    for (std::uint32_t i = 0; i < count; ++i) {
        const int inC = configs[i].inChannels;
        const int outC = configs[i].outChannels;
        if (inC >= 0 && outC >= 0) {
            if (in == inC && out == outC)
                return true;
            // A 0 on one side also serves as "not asked", which is how ValidateEachCount tests one
            // side alone: (0, 2) passes against {1, 2}.
            if (in == 0 && out == outC)
                return true;
            // Without the test for a nonzero in, the pair (0, 0) would match an entry such as {0,
            // 2}.
            if (out == 0 && in != 0 && in == inC)
                return true;
        } else if (inC >= 0) {
            if (in != inC)
                continue;
            if (outC == -1)
                return true;
            // With {2, -8}, 2 in and 6 out pass if the output element count is writable; 2 in and
            // 10 out do not.
            if (IsElementCountWritable(Scope::output) && out <= magnitude(outC))
                return true;
        } else if (outC >= 0) {
            if (out != outC)
                continue;
            if (inC == -1)
                return true;
            if (IsElementCountWritable(Scope::input) && in <= magnitude(inC))
                return true;
        } else {
            if (inC == -1 && outC == -1) {
                // {-1, -1} takes 2 in and 2 out, or 2 in and 0 out, but not 2 in and 6 out.
                if (in == 0 || out == 0 || in == out)
                    return true;
            } else if (isWildcardPair(configs[i])) {
                return true;
            } else if (IsElementCountWritable(Scope::input) && IsElementCountWritable(Scope::output) &&
                       out <= magnitude(outC) && in <= magnitude(inC)) {
                return true;
            }
        }
    }
    return false;
}

bool CAAudioUnit::CanDo(int inChannels, int outChannels) const
{
    if (!HasChannelConfigurations())
        return isEffectOrOffline(Desc()) && inChannels == outChannels;
    std::vector<ChannelInfo> configs;
    if (!GetChannelConfigurations(configs))
        return false;
    return ValidateChannelPair(inChannels, outChannels, configs.data(), std::uint32_t(configs.size()));
}

// Finds the limit on a scope's total channels. The first entry that sets one decides: a wildcard
// pair gives -1, meaning no limit, and a value below -2 gives its magnitude, so {-16, 2} yields 16
// for the input scope. Other entries are passed over. On false, total is left untouched; it may be
// null.
bool CAAudioUnit::FindDynamicLimit(AudioUnitScope scope, int* total, const ChannelInfo* configs,
                                   std::uint32_t count) const
{
    if (!IsElementCountWritable(scope))
        return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        const ChannelInfo& c = configs[i];
        if (isWildcardPair(c)) {
            if (total)
                *total = -1;
            return true;
        }
        if (scope == Scope::input) {
            if (c.inChannels < -2) {
                if (total)
                    *total = magnitude(c.inChannels);
                return true;
            }
        } else if (scope == Scope::output) {
            if (c.outChannels < -2) {
                if (total)
                    *total = magnitude(c.outChannels);
                return true;
            }
        } else {
            return false;
        }
    }
    return false;
}

bool CAAudioUnit::IsScopeDynamic(AudioUnitScope scope, int* total) const
{
    std::vector<ChannelInfo> configs;
    if (!GetChannelConfigurations(configs))
        return false;
    return FindDynamicLimit(scope, total, configs.data(), std::uint32_t(configs.size()));
}

// The arguments are checked before the unit is changed, but a failure in SetFormat returns at once
// and leaves the new element count and the formats set so far in place.
Status CAAudioUnit::ConfigureDynamicScope(AudioUnitScope scope, std::uint32_t numElements,
                                          const std::uint32_t* channelsPerElement, double sampleRate)
{
    int limit = 0;
    if (!IsScopeDynamic(scope, &limit))
        return status::invalidProperty;
    if (numElements > 0 && !channelsPerElement)
        return status::badArgument;
    // A limit of -1 skips this test. With a limit of 16, three elements of 6 channels are refused,
    // as their sum is 18.
    if (limit > 0) {
        std::int64_t sum = 0;
        for (std::uint32_t i = 0; i < numElements; ++i)
            sum += channelsPerElement[i];
        if (sum > limit)
            return status::invalidPropertyValue;
    }
    if (Status result = SetElementCount(scope, numElements))
        return result;
    for (std::uint32_t i = 0; i < numElements; ++i) {
        // The samples are non-interleaved and 32 bits wide, so a frame takes 4 bytes per buffer
        // however many channels the element has.
        const CAStreamBasicDescription format(sampleRate, korvo::format::linearPCM, 4, 1, 4, channelsPerElement[i], 32,
                                              korvo::formatFlags::canonicalNonInterleaved);
        if (Status result = SetFormat(scope, i, format))
            return result;
    }
    return status::ok;
}

// Tests one side alone by asking ValidateChannelPair with 0 on the other. An empty set passes.
// Each distinct count is asked once, so {2, 2, 6} leads to at most two checks.
bool CAAudioUnit::ValidateEachCount(const ElementChannelCounts& counts, bool outputSide, const ChannelInfo* configs,
                                    std::uint32_t count) const
{
    for (std::uint32_t i = 0; i < counts.Count(); ++i) {
        bool seen = false;
        for (std::uint32_t k = 0; k < i && !seen; ++k)
            seen = counts[k] == counts[i];
        if (seen)
            continue;
        const int c = static_cast<int>(counts[i]);
        if (!(outputSide ? ValidateChannelPair(0, c, configs, count) : ValidateChannelPair(c, 0, configs, count)))
            return false;
    }
    return true;
}

// The layout must have the unit's current number of elements on both sides. After that, units
// without configurations are judged by type, the others first by their dynamic limits and then by
// the pairs they publish.
bool CAAudioUnit::CanDoPerElementChannels(const ElementChannelCounts& inputs,
                                          const ElementChannelCounts& outputs) const
{
    if (inputs.Count() == 0 && outputs.Count() == 0)
        return false;
    std::uint32_t inElements = 0, outElements = 0;
    if (GetElementCount(Scope::input, &inElements) != status::ok ||
        GetElementCount(Scope::output, &outElements) != status::ok)
        return false;
    if (inElements != inputs.Count() || outElements != outputs.Count())
        return false;

    if (!HasChannelConfigurations()) {
        const CAComponentDescription& d = Desc();
        if (isEffectOrOffline(d)) {
            const std::uint32_t common = outputs.Count() ? outputs[0] : inputs[0];
            for (std::uint32_t i = 0; i < inputs.Count(); ++i)
                if (inputs[i] != common)
                    return false;
            for (std::uint32_t i = 0; i < outputs.Count(); ++i)
                if (outputs[i] != common)
                    return false;
            return true;
        }
        // Without configurations, generators and music devices accept only the channel counts they
        // have now.
        if (d.componentType == componentType::generator || d.componentType == componentType::musicDevice) {
            const ElementChannelCounts currentIn(*this, Scope::input);
            const ElementChannelCounts currentOut(*this, Scope::output);
            // A failed read gives an empty snapshot, so compare sizes before indexing it below.
            if (currentIn.Count() != inputs.Count() || currentOut.Count() != outputs.Count())
                return false;
            for (std::uint32_t i = 0; i < inputs.Count(); ++i)
                if (currentIn[i] != inputs[i])
                    return false;
            for (std::uint32_t i = 0; i < outputs.Count(); ++i)
                if (currentOut[i] != outputs[i])
                    return false;
            return true;
        }
        return false;
    }

    std::vector<ChannelInfo> configs;
    if (!GetChannelConfigurations(configs))
        return false;
    const ChannelInfo* c = configs.data();
    const auto n = static_cast<std::uint32_t>(configs.size());

    // A limit of -1 (a wildcard configuration) means no limit.
    int inLimit = 0, outLimit = 0;
    const bool inDynamic = FindDynamicLimit(Scope::input, &inLimit, c, n) && inLimit != 0;
    const bool outDynamic = FindDynamicLimit(Scope::output, &outLimit, c, n) && outLimit != 0;
    if (inDynamic && inLimit > 0 && !inputs.FitsInTotal(inLimit))
        return false;
    if (outDynamic && outLimit > 0 && !outputs.FitsInTotal(outLimit))
        return false;

    if (inDynamic && outDynamic)
        return true;
    // The outputs have already met their limit, so only the inputs need a matching entry. With no
    // inputs, the outputs are matched instead.
    if (outDynamic)
        return inputs.Count() ? ValidateEachCount(inputs, false, c, n) : ValidateEachCount(outputs, true, c, n);
    if (inDynamic)
        return ValidateEachCount(outputs, true, c, n);

    if (inputs.Count() == 0)
        return ValidateEachCount(outputs, true, c, n);
    if (outputs.Count() == 0)
        return ValidateEachCount(inputs, false, c, n);
    // Both sides are fixed, so every distinct input count must pair with every distinct output
    // count: inputs {2, 2} and outputs {2, 6} need (2, 2) and (2, 6).
    for (std::uint32_t i = 0; i < inputs.Count(); ++i) {
        bool seenIn = false;
        for (std::uint32_t k = 0; k < i && !seenIn; ++k)
            seenIn = inputs[k] == inputs[i];
        if (seenIn)
            continue;
        for (std::uint32_t o = 0; o < outputs.Count(); ++o) {
            bool seenOut = false;
            for (std::uint32_t k = 0; k < o && !seenOut; ++k)
                seenOut = outputs[k] == outputs[o];
            if (seenOut)
                continue;
            if (!ValidateChannelPair(int(inputs[i]), int(outputs[o]), c, n))
                return false;
        }
    }
    return true;
}
