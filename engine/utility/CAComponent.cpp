/*
 * Finds registered audio components and reads their names, info text and version. A constructor
 * settles the component pointer, which may stay null; the loaders then do nothing and the version
 * query fails. Names and info are fetched once, on request, and Print shows only names already
 * loaded.
 */
#include "engine/utility/CAComponent.h"

#include "platform/audiounit/Unit.h"

#include <string>

using korvo::core::String;

void PrintCFString(FILE* file, const korvo::core::Value* value)
{
    if (!value) {
        std::fputs("(null)", file);
        return;
    }
    if (value->type() == korvo::core::ValueType::String) {
        const std::string& text = static_cast<const String*>(value)->utf8();
        // Written by length, so a zero byte inside the text does not cut it short.
        std::fwrite(text.data(), 1, text.size(), file);
        return;
    }
    std::fprintf(file, "%s\n", value->description().c_str());
}

CAComponent::CAComponent(OSType type, OSType subType, OSType manufacturer)
    : CAComponent(CAComponentDescription(type, subType, manufacturer), nullptr)
{
}

CAComponent::CAComponent(const CAComponentDescription& description, const CAComponent* after)
    : mDesc(description)
{
    // Passing the previous match as `after` steps through the matches; with none, or one that
    // matched nothing, the search gets null. If nothing is found, mDesc keeps the description
    // searched for.
    mComp = korvo::au::Registry::shared().findNext(description, after ? after->mComp : nullptr);
    if (mComp)
        mDesc = mComp->description();
}

CAComponent::CAComponent(const korvo::au::Component* component) : mComp(component)
{
    if (mComp)
        mDesc = mComp->description();
}

CAComponent::CAComponent(korvo::au::Unit* instance)
{
    if (!instance)
        return;
    mComp = instance->component();
    mDesc = instance->description();
}

void CAComponent::LoadNames()
{
    if (mCompName || !mComp)
        return;
    const std::string& name = mComp->name();
    mCompName = String::create(name);
    // "Acme: Reverb" gives "Acme" and "Reverb"; a name without a colon sets only mCompName.
    const std::size_t colon = name.find(':');
    if (colon == std::string::npos)
        return;
    mManuName = String::create(std::string_view(name).substr(0, colon));
    std::size_t start = colon + 1;
    while (start < name.size() && name[start] == ' ')
        ++start;
    mAUName = String::create(std::string_view(name).substr(start));
}

void CAComponent::LoadInfoString()
{
    if (mCompInfo || !mComp)
        return;
    mCompInfo = String::create(mComp->info());
}

// Answers 1 without a component; `version` may be null and is written only on success.
korvo::Status CAComponent::GetResourceVersion(std::uint32_t* version) const
{
    if (!mComp)
        return 1;
    std::uint32_t found = 0;
    const korvo::Status status = mComp->version(found);
    if (status == korvo::status::ok && version)
        *version = found;
    return status;
}

void CAComponent::Print(FILE* file) const
{
    std::fprintf(file, "CAComponent: %p", static_cast<const void*>(mComp));
    if (mManuName) {
        std::fputs(", Manu:", file);
        PrintCFString(file, mManuName.get());
        if (mAUName) {
            std::fputs(", Name:", file);
            PrintCFString(file, mAUName.get());
        }
    }
    std::fputs(", ", file);
    mDesc.Print(file);
}
