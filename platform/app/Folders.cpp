/*
 * Works out the program's folders and turns names into single path components. Each folder lookup
 * reads the environment afresh and falls back to a place below the home folder or, for the local
 * domain, below /usr/local/share. The network domain's folder is the one piece of state kept here,
 * and a mutex guards it. Looking up a root touches no disk; only findAudioSupportFolder checks for
 * the folder and may create it.
 */
#include "platform/app/Folders.h"

#include <cstdlib>
#include <mutex>
#include <system_error>
#include <utility>

#include <pwd.h>
#include <unistd.h>

namespace korvo::app {

namespace fs = std::filesystem;

namespace {

// The value of an environment variable, when set to something not empty.
std::optional<std::string> env(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

fs::path homeFolder()
{
    if (auto home = env("HOME"))
        return *home;
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    // The entry's strings lie in the local buffer, so the folder must be copied into the returned
    // path before this function ends.
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/";
}

// XDG folders must be absolute; a relative value is ignored, as the base
// directory rules say.
fs::path xdgFolder(const char* variable, const fs::path& fallbackBelowHome)
{
    if (auto value = env(variable); value && fs::path(*value).is_absolute())
        return *value;
    return homeFolder() / fallbackBelowHome;
}

std::mutex networkMutex;
std::optional<fs::path> networkFolder;

} // namespace

fs::path dataHome()
{
    return xdgFolder("XDG_DATA_HOME", ".local/share");
}

fs::path configHome()
{
    return xdgFolder("XDG_CONFIG_HOME", ".config");
}

fs::path applicationSupportFolder()
{
    if (auto dir = env("KORVO_APP_SUPPORT_DIR"))
        return *dir;
    return dataHome() / applicationName;
}

fs::path configFolder()
{
    return configHome() / applicationName;
}

std::optional<fs::path> audioSupportRoot(Domain domain)
{
    switch (domain) {
    case Domain::user:
        if (auto dir = env("KORVO_USER_AUDIO_DIR"))
            return fs::path(*dir);
        return dataHome() / applicationName / "Audio";
    case Domain::local:
        if (auto dir = env("KORVO_LOCAL_AUDIO_DIR"))
            return fs::path(*dir);
        return fs::path("/usr/local/share") / applicationName / "Audio";
    case Domain::network: {
        if (auto dir = env("KORVO_NETWORK_AUDIO_DIR"))
            return fs::path(*dir);
        std::lock_guard lock(networkMutex);
        // The copy is made while the lock is still held, so a concurrent setNetworkAudioFolder
        // cannot change the path halfway through.
        return networkFolder;
    }
    }
    return std::nullopt;
}

void setNetworkAudioFolder(std::optional<fs::path> folder)
{
    std::lock_guard lock(networkMutex);
    networkFolder = std::move(folder);
}

Status findAudioSupportFolder(Domain domain, bool create, fs::path& out)
{
    const auto root = audioSupportRoot(domain);
    if (!root)
        return status::fileNotFound;
    std::error_code ec;
    if (fs::is_directory(*root, ec)) {
        out = *root;
        return status::ok;
    }
    if (!create)
        return status::fileNotFound;
    fs::create_directories(*root, ec);
    // Checked again because the answer promises a folder that exists, not merely a creation call
    // that reported no error.
    if (ec || !fs::is_directory(*root, ec))
        return status::generalFailure;
    out = *root;
    return status::ok;
}

std::optional<std::string> checkedPathComponent(std::string_view name)
{
    constexpr std::size_t maxNameBytes = 255;
    if (name.empty() || name == "." || name == ".." || name.size() > maxNameBytes)
        return std::nullopt;
    if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return std::nullopt;
    return std::string(name);
}

std::optional<std::string> safePathComponent(std::string_view name, std::size_t reserve)
{
    constexpr std::size_t maxNameBytes = 255;
    if (name.empty() || reserve >= maxNameBytes)
        return std::nullopt;
    std::string out(name);
    for (char& c : out)
        if (c == '/' || c == '\0')
            c = '-';
    // A leading dot would hide the file (and "." and ".." name folders):
    // every dot the name starts with becomes "_".
    for (char& c : out) {
        // Stops at the first other character, so only leading dots change: "..a.b" becomes
        // "__a.b".
        if (c != '.')
            break;
        c = '_';
    }
    std::size_t cut = maxNameBytes - reserve;
    if (out.size() > cut) {
        // out[cut] is the first byte to be dropped. While it is a UTF-8 continuation byte
        // (10xxxxxx), its character began earlier, so the cut moves back to drop that character
        // whole. With reserve 5 the cut starts at 250; if a two-byte character fills bytes 249 and
        // 250, it ends at 249.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            --cut;
        out.resize(cut);
    }
    // A long name made only of continuation bytes is cut down to nothing, and this check then
    // answers nothing instead of an empty component.
    return checkedPathComponent(out);
}

std::optional<fs::path> childPath(const fs::path& parent, std::string_view name)
{
    auto checked = checkedPathComponent(name);
    if (!checked)
        return std::nullopt;
    return parent / *checked;
}

} // namespace korvo::app
