/*
 * Rebuilds a property tree, giving string leaves the boolean or number they spell. typed() walks
 * the tree from the root, makes new arrays and dictionaries, and passes each string to typedLeaf()
 * unless the key above it is in kTextKeys. Leaves that stay as they are get shared with the source
 * tree, not copied.
 */
#include "Sources/Model/Document/DocumentTextForm.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace core = korvo::core;

namespace {

// Keys whose values (and the items of arrays under them) are text.
constexpr std::array<std::string_view, 16> kTextKeys = {
    "name",       "Name",       "Bus Name",   "Track Names", "Track Identifier", "track name",
    "audio device uid", "lv2-uri", "key",     "value",       "soundfont",        "imageName",
    "Window Frame", "Window Max", "Window Min", "config name",
};

bool isTextKey(std::string_view key)
{
    for (const std::string_view k : kTextKeys)
        if (k == key)
            return true;
    return false;
}

core::Ref<core::Value> typedLeaf(const core::String& string)
{
    const std::string_view text = string.utf8();
    if (text == "true")
        return core::Boolean::create(true);
    if (text == "false")
        return core::Boolean::create(false);
    if (text.empty())
        return core::Ref<core::Value>::retain(const_cast<core::String*>(&string));
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // The characters choose the parser: "-12" has none of these and is read as an integer, "1e3"
    // and "inf" as reals. Each parser must use up the whole text, so "12 dB" stays a string.
    if (text.find_first_of(".eEin") == std::string_view::npos) {
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(first, last, value);
        if (error == std::errc() && end == last)
            return core::Number::fromSInt64(value);
        std::uint64_t large = 0; // above the signed range
        const auto [endLarge, errorLarge] = std::from_chars(first, last, large);
        if (errorLarge == std::errc() && endLarge == last)
            return core::Number::fromUInt64(large);
    } else {
        double value = 0;
        const auto [end, error] = std::from_chars(first, last, value);
        // "nan" parses but stays a string, as does a number out of the range of double, such as
        // "1e999".
        if (error == std::errc() && end == last && !std::isnan(value))
            return core::Number::fromFloat64(value);
    }
    return core::Ref<core::Value>::retain(const_cast<core::String*>(&string));
}

core::Ref<core::Value> typed(const core::Value& value, bool text)
{
    switch (value.type()) {
    case core::ValueType::String:
        if (text)
            return core::Ref<core::Value>::retain(const_cast<core::Value*>(&value));
        return typedLeaf(static_cast<const core::String&>(value));
    case core::ValueType::Array: {
        auto array = core::MutableArray::create();
        // Items inherit the answer for the array's key, so "Track Names" holding "1" and "2" keeps
        // two strings.
        for (const auto& item : static_cast<const core::Array&>(value).values())
            array->append(typed(*item, text));
        return array;
    }
    case core::ValueType::Dictionary: {
        auto dictionary = core::MutableDictionary::create();
        // Each entry is judged by its own key alone: a dictionary under a text key does not make
        // the values inside it text.
        for (const auto& [key, item] : static_cast<const core::Dictionary&>(value).entries())
            dictionary->set(key, typed(*item, isTextKey(key)));
        return dictionary;
    }
    default:
        return core::Ref<core::Value>::retain(const_cast<core::Value*>(&value));
    }
}

} // namespace

core::Ref<core::Value> documentFromTextForm(const core::Value* root)
{
    return root ? typed(*root, false) : nullptr;
}
