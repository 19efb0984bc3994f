#pragma once
// Descriptions of a unit's parameters: CAAUParameter describes one parameter
// (address, information record, display name, unit text, value names) and
// converts values to display text and back; AUParamInfo collects the parameters
// of one scope and element of a unit, filtered and grouped by clump.
//
// Numbers are shown with "." as the decimal separator and no grouping.

#include "engine/utility/CAAudioUnit.h"
#include "platform/audiounit/Types.h"
#include "platform/core/Value.h"

#include <cstdint>
#include <map>
#include <vector>

class CAAUParameter : public AudioUnitParameter {
public:
    using StringRef = korvo::core::Ref<korvo::core::String>;

    CAAUParameter();
    CAAUParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element);
    explicit CAAUParameter(const AudioUnitParameter& address);
    CAAUParameter(const CAAUParameter&) = default;
    CAAUParameter& operator=(const CAAUParameter&) = default;
    ~CAAUParameter() = default;

    // The unit's current value; 0 when it cannot be read.
    float GetValue() const;
    // Clamps the value into [minimum, maximum], sets it and tells the parameter's
    // other listeners (not `sender`).
    void SetValue(const void* sender, void* senderObject, float value) const;

    // The display text of a value (null: the current value): the value's name for
    // an indexed parameter, else the unit's own text for parameters whose values
    // have strings, else the number.
    StringRef CopyValueString(const float* value = nullptr) const;
    // The value a text stands for: the unit's reading for parameters whose values
    // have strings, else the number in the text.
    float GetValueFromString(const korvo::core::String& text) const;
    // The number with as many fraction digits as `maxDigits` significant digits of
    // the parameter's range allow (4 for high-resolution parameters).
    StringRef FormatNumber(std::uint32_t maxDigits, std::uint32_t minFractionDigits, double value) const;
    StringRef FormatValue(std::uint32_t maxDigits, double value) const { return FormatNumber(maxDigits, 1, value); }
    // The number in the text; the default value when it is not a number.
    float ParseNumber(const korvo::core::String& text) const;

    const korvo::au::ParameterInfo& ParamInfo() const { return mParamInfo; }
    korvo::core::String* GetName() const { return mParamName.get(); }
    // The short unit label ("Hz", "dB", ...), null for units without one.
    korvo::core::String* GetParamTag() const { return mParamTag.get(); }
    std::int16_t GetNumIndexedParams() const { return mNumIndexedParams; }
    bool HasNamedParams() const { return mNumIndexedParams > 0 && mValueStrings; }
    korvo::core::Array* GetValueStrings() const { return mValueStrings.get(); }
    bool IsIndexedParam() const { return mNumIndexedParams > 0; }
    std::uint32_t GetClumpID() const;
    bool HasClump() const { return (mParamInfo.flags & korvo::au::parameterFlags::hasClump) != 0; }

    // Formats a number the way parameter texts show it: at most
    // `maxFractionDigits` fraction digits, trailing zeros dropped down to
    // `minFractionDigits`, "." as separator, no grouping.
    static std::string FormatDecimal(double value, std::uint32_t maxFractionDigits, std::uint32_t minFractionDigits);

private:
    void Init(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element);

    korvo::au::ParameterInfo mParamInfo{};
    StringRef mParamName;
    StringRef mParamTag;
    std::int16_t mNumIndexedParams = 0;
    korvo::core::Ref<korvo::core::Array> mValueStrings;
};

class AUParamInfo {
public:
    using ParameterList = std::vector<CAAUParameter>;
    using ParameterMap = std::map<std::uint32_t, ParameterList>;

    // The parameters of the scope and element that are readable or writable;
    // expert parameters only with includeExpert, read-only ones only with
    // includeReadOnly. Grouped by clump (no clump: clump 0).
    AUParamInfo(AudioUnit unit, bool includeExpert, bool includeReadOnly,
                AudioUnitScope scope = AudioUnitScope::global, AudioUnitElement element = 0);

    std::uint32_t NumParams() const { return mNumParams; }
    // The i-th selected parameter ID, in the unit's order.
    AudioUnitParameterID ParamID(std::uint32_t i) const { return i < mNumParams ? mParamListID[i] : 0xFFFFFFFFu; }
    std::uint32_t NumClumps() const { return static_cast<std::uint32_t>(mParams.size()); }
    const ParameterMap& Clumps() const { return mParams; }
    // Searched clump by clump in ascending clump order; null when absent.
    const CAAUParameter* FindParameter(AudioUnitParameterID id) const;
    std::uint32_t CountInClump(std::uint32_t clumpID) const;

    AudioUnit GetAU() const { return mAU; }
    AudioUnitScope GetScope() const { return mScope; }
    AudioUnitElement GetElement() const { return mElement; }

private:
    AudioUnit mAU;
    std::uint32_t mNumParams = 0;
    std::vector<AudioUnitParameterID> mParamListID;
    ParameterMap mParams;
    AudioUnitScope mScope;
    AudioUnitElement mElement;
};
