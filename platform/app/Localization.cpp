/*
 * Holds the loaded texts by table and key and fills their places with arguments. All tables share
 * one reader-writer lock: lookups may run side by side, while replacing or clearing waits for
 * them. Loading reads and converts the file before it takes the lock, and replaces the table only
 * once the dictionary has been read.
 */
#include "platform/app/Localization.h"

#include "platform/core/PropertyList.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace korvo::app {

namespace {

struct Tables {
    std::shared_mutex mutex;
    // std::less<> lets find() take a string_view directly, without building a std::string for each
    // lookup.
    std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> tables;
};

Tables& tables()
{
    static Tables* t = new Tables; // never destroyed: texts may be asked for while the program ends
    return *t;
}

} // namespace

std::string localizedString(std::string_view key, std::string_view table)
{
    Tables& t = tables();
    std::shared_lock lock(t.mutex);
    if (auto found = t.tables.find(table); found != t.tables.end())
        if (auto text = found->second.find(key); text != found->second.end())
            return text->second;
    return std::string(key);
}

void setLocalizationTable(std::string_view table, std::map<std::string, std::string> texts)
{
    std::map<std::string, std::string, std::less<>> entries(std::make_move_iterator(texts.begin()),
                                                           std::make_move_iterator(texts.end()));
    Tables& t = tables();
    std::unique_lock lock(t.mutex);
    t.tables.insert_or_assign(std::string(table), std::move(entries));
}

bool loadLocalizationTable(std::string_view table, const std::filesystem::path& file, std::string* error)
{
    std::string reason;
    core::Ref<core::Value> root = core::readPropertyListFile(file, &reason);
    auto* dict = core::valueCast<core::Dictionary>(root.get());
    if (!dict) {
        // With no root the reader's own reason is passed on; a root of another kind gets the
        // message made here.
        if (error)
            *error = root ? file.string() + ": not a dictionary of texts" : reason;
        return false;
    }
    std::map<std::string, std::string> texts;
    for (const auto& [key, value] : dict->entries())
        if (auto* s = core::valueCast<core::String>(value.get()))
            texts.emplace(key, s->utf8());
    setLocalizationTable(table, std::move(texts));
    return true;
}

void clearLocalizationTables()
{
    Tables& t = tables();
    std::unique_lock lock(t.mutex);
    t.tables.clear();
}

std::string fillFormat(std::string_view format, std::initializer_list<std::string> args)
{
    std::string out;
    auto next = args.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        // Once the texts are used up, the remaining places are copied as they stand: "%@ of %ld"
        // filled with only "3" gives "3 of %ld". Surplus texts are ignored.
        if (format[i] == '%' && next != args.end()) {
            if (format.substr(i, 2) == "%@") {
                out += *next++;
                // Together with the loop's own step this skips both characters of the place.
                i += 1;
                continue;
            }
            if (format.substr(i, 3) == "%ld") {
                out += *next++;
                i += 2;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

std::string localizedFormat(std::string_view key, std::initializer_list<std::string> args)
{
    return fillFormat(localizedString(key), args);
}

} // namespace korvo::app
