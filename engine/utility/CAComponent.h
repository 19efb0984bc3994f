#pragma once
// A component found in the registry, with its full description and, loaded on
// demand, its names, its info text and its version.
//
// A CAComponent is a value: copies share the name strings. A component that was
// not found has a null GetComponent() and keeps the pattern it was looked up with.

#include "engine/utility/CAComponentDescription.h"
#include "platform/audiounit/Registry.h"
#include "platform/core/Value.h"

#include <cstdint>
#include <cstdio>

namespace korvo::au {
class Unit;
}

// Writes a string value as UTF-8 without a newline; any other value in its text form.
void PrintCFString(FILE* file, const korvo::core::Value* value);

class CAComponent {
public:
    using StringRef = korvo::core::Ref<korvo::core::String>;

    CAComponent() = default;
    // The first registered component of that type, subtype and manufacturer (0
    // matches anything).
    CAComponent(OSType type, OSType subType, OSType manufacturer);
    // The next component matching the description after `after` (null: from the
    // start). This is how components are enumerated:
    //   for (CAComponent c(pattern, nullptr); c.IsValid(); c = CAComponent(pattern, &c)) ...
    CAComponent(const CAComponentDescription& description, const CAComponent* after);
    explicit CAComponent(const korvo::au::Component* component);
    // The component an open instance was made from; for an instance made without
    // the registry, its own description.
    explicit CAComponent(korvo::au::Unit* instance);

    CAComponent(const CAComponent& other) = default;
    CAComponent& operator=(const CAComponent& other) = default;
    ~CAComponent() = default;

    const korvo::au::Component* GetComponent() const { return mComp; }
    bool IsValid() const { return mComp != nullptr; }
    const CAComponentDescription& Desc() const { return mDesc; }

    // Splits the name "Maker: Unit" at its first ':' (spaces after it skipped).
    // Nothing to do when the names are loaded, or when there is no component.
    void LoadNames();
    void LoadInfoString();
    // Null until loaded; the manufacturer and unit parts stay null for a name
    // without ':'.
    korvo::core::String* GetCompName() const { return mCompName.get(); }
    korvo::core::String* GetManufacturerName() const { return mManuName.get(); }
    korvo::core::String* GetAUName() const { return mAUName.get(); }
    korvo::core::String* GetInfoString() const { return mCompInfo.get(); }

    // 0 and the version when the component has one; -192 when it has none (the
    // version is then untouched); 1 when there is no component.
    korvo::Status GetResourceVersion(std::uint32_t* version) const;

    void Print(FILE* file) const;
    void Print() const { Print(stdout); }

private:
    const korvo::au::Component* mComp = nullptr;
    CAComponentDescription mDesc;
    StringRef mManuName;
    StringRef mAUName;
    StringRef mCompName;
    StringRef mCompInfo;
};
