#pragma once
// User defaults: the program's settings by key.
//
// Two layers are read: the persistent values (kept in one XML property list
// file, by default $XDG_CONFIG_HOME/Korvo/com.norva.audio.korvo.plist), then
// the registered defaults (in memory only, never written). A change is
// written to the file soon after, from the main loop (changes in a burst share
// one write), and at once by synchronize(), by the destructor, and, for the
// standard instance, when the application object goes away. The file is
// always replaced atomically (a temporary file in the same folder, renamed).
// A file that could not be read is not written over: before the first write
// it is renamed to the file's name plus ".unreadable" (or ".unreadable-2",
// ... when that is taken), so that what it held can still be mended by hand;
// where the file is the user's own symbolic link, the file it names is set
// aside and written anew, and the link stays. takeReadFailure() gives why the
// file could not be read, once, for the interface to tell the user.
//
// Typed getters convert the way settings are stored here: booleans registered
// as the strings "YES" and "NO" read as true and false (so do "yes"/"no" in
// any case, and integer strings such as "1" and "0"); numbers read as booleans
// by being non-zero; a missing key reads as false, 0, 0.0 or nothing.
//
// All operations are safe from any thread.

#include "platform/app/MainThread.h"
#include "platform/core/Value.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace korvo::app {

class UserDefaults {
public:
    // Reads the file now; a missing or unreadable file gives no persistent values.
    explicit UserDefaults(std::filesystem::path file);
    ~UserDefaults(); // writes pending changes
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The program's own defaults, in configFolder(); created on first use.
    static UserDefaults& standard();
    // The file name of the standard defaults: the identity plus ".plist".
    static std::string standardFileName();

    const std::filesystem::path& file() const { return file_; }

    // Adds the entries to the registered defaults (replacing equal keys).
    void registerDefaults(const core::Dictionary& defaults);

    // The persistent value, else the registered one, else null. Collections
    // come back immutable; change a mutableCopy() and set it back.
    core::Ref<core::Value> object(std::string_view key) const;
    bool contains(std::string_view key) const { return bool(object(key)); }

    bool boolForKey(std::string_view key) const;
    std::int64_t integerForKey(std::string_view key) const;
    double doubleForKey(std::string_view key) const;
    // Strings as they are, numbers as their decimal text; nothing otherwise.
    std::optional<std::string> stringForKey(std::string_view key) const;
    core::Ref<core::Dictionary> dictionaryForKey(std::string_view key) const;
    core::Ref<core::Array> arrayForKey(std::string_view key) const;
    core::Ref<core::Data> dataForKey(std::string_view key) const;

    // Stores a persistent value (a deep, immutable copy); null removes the key.
    void set(std::string_view key, core::Ref<core::Value> value);
    void setBool(std::string_view key, bool value);
    void setInteger(std::string_view key, std::int64_t value);
    void setDouble(std::string_view key, double value);
    void setString(std::string_view key, std::string_view value);
    // Removes the persistent value; the registered default (if any) shows again.
    void remove(std::string_view key);

    // Writes pending changes now; with none pending, reads the file again so
    // that changes made by another process show. False (and a reason in
    // *error) when the file could not be written.
    bool synchronize(std::string* error = nullptr);

    // Why the file could not be read at the last read that failed, once:
    // nothing when asked again, and nothing when the file was read. The
    // settings it held are not there: the user is to be told.
    std::optional<std::string> takeReadFailure();

private:
    void changed(std::unique_lock<std::mutex>& lock);
    bool writeLocked(std::string* error);
    void load();
    void keepUnreadableFile();

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    core::Ref<core::MutableDictionary> values_;
    core::Ref<core::MutableDictionary> registered_;
    bool dirty_ = false;
    bool flushQueued_ = false;
    bool unreadable_ = false; // the file holds what load() could not read
    std::optional<std::string> readFailure_; // why, until taken
    LifetimeGuard guard_; // for the queued writes; invalidated first on destruction
};

} // namespace korvo::app
