/*
 * Fills format strings with texts and reads a unit's display name. localizedFormat looks the key
 * up first and hands the result to formatted, so the placeholders that count are those of the
 * translated string, not of the key.
 */
#include "Sources/source_editors/editors/EditorText.h"

#include "engine/utility/CAAudioUnit.h"
#include "platform/app/Localization.h"

namespace setupeditors {

std::string formatted(std::string_view format, std::initializer_list<std::string> texts)
{
    std::string out;
    auto next = texts.begin();
    for (std::size_t i = 0; i < format.size();) {
        std::size_t length = 0;
        if (format.substr(i, 2) == "%@" || format.substr(i, 2) == "%d")
            length = 2;
        else if (format.substr(i, 3) == "%ld")
            length = 3;
        // Once the texts run out, a placeholder is copied literally: "%@ %ld" with only "A" gives
        // "A %ld".
        if (length && next != texts.end()) {
            out += *next++;
            i += length;
        } else {
            out += format[i++];
        }
    }
    return out;
}

std::string localizedFormat(std::string_view key, std::initializer_list<std::string> texts)
{
    return formatted(korvo::app::localizedString(key), texts);
}

std::string localized(std::string_view key)
{
    return korvo::app::localizedString(key);
}

} // namespace setupeditors

namespace setupeditors {

std::string unitName(const CAAudioUnit& unit)
{
    // LoadNames works on this local copy, since the unit is const.
    CAComponent component = unit.Comp();
    component.LoadNames();
    if (const korvo::core::String* name = component.GetAUName(); name && !name->utf8().empty())
        return name->utf8();
    if (const korvo::core::String* name = component.GetCompName())
        return name->utf8();
    return {};
}

} // namespace setupeditors
