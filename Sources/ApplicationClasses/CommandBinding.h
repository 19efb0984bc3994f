#pragma once
// The command table: one CommandBinding per command a control surface or the
// keyboard can run, read from the property list "Binding Data.xml" (root key
// "ROZ Bindings") and written back when the user changes a shortcut.
//
// The table keeps every entry of the file in file order, so writing it back
// loses nothing: an entry whose command number repeats an earlier one still
// stands in the file (the later one answers for the number), and command
// numbers of 32768 and above are kept and found by their full value.
//
// The shipped table lives in the resources folder; the table the user edits
// is a copy in the configuration folder, read first when it exists, so the
// installation itself is never written.
//
// Threads. Main thread only.

#include "Sources/ApplicationClasses/KeyMapping.h"

#include "platform/core/Value.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvo::shell {

// Who carries out a command ("target type" of a table entry).
namespace commandtarget {
inline constexpr std::int32_t kApplication = 0;    // the application object
inline constexpr std::int32_t kEngine = 1;         // the current document's window controller (engine commands)
inline constexpr std::int32_t kDocumentWindow = 2; // the current document's window and its console
inline constexpr std::int32_t kTransport = 3;      // the current document's transport window
} // namespace commandtarget

class CommandBinding {
public:
    // From a table entry: every key by its integer or string value; a
    // shortcut only when "key code" is present; "param" when present.
    explicit CommandBinding(const core::Dictionary& entry);
    // The programmatic forms set only what they name.
    CommandBinding(std::string name, std::int32_t targetType, std::int16_t command, std::string action,
                   std::optional<std::int64_t> parameter = std::nullopt);
    CommandBinding(std::string name, std::int16_t command, std::int32_t bindingObject, std::int32_t targetType,
                   std::string action);

    // The entry form; "param" only with a parameter, the shortcut's keys
    // only with a shortcut. An absent name or description is written empty.
    core::Ref<core::Dictionary> dictionaryValue() const;

    const std::string& commandName() const { return commandName_; }
    const std::string& commandDescription() const { return commandDescription_; }
    void setDescription(std::string text) { commandDescription_ = std::move(text); }
    std::int32_t targetID() const { return targetID_; }
    std::int32_t objectType() const { return objectID_; }
    std::uint32_t getActionID() const { return actionID_; }
    const std::string& selectorString() const { return selectorString_; }
    // The command number as stored in the file.
    std::uint32_t commandNumber() const { return selectorID_; }
    // The command number as a signed 16-bit value (what surfaces exchange).
    std::int16_t selectorID() const { return static_cast<std::int16_t>(selectorID_); }
    bool hasKeyMapping() const { return keyMapping_ != nullptr; }
    KeyMapping* keyMapping() const { return keyMapping_.get(); }
    const std::optional<std::int64_t>& parameter() const { return parameter_; }
    void setParameter(std::optional<std::int64_t> parameter) { parameter_ = parameter; }

private:
    std::string commandName_;
    std::string commandDescription_;
    std::int32_t targetID_ = 0;
    std::int32_t objectID_ = 0;
    std::uint32_t actionID_ = 0;
    std::uint32_t selectorID_ = 0;
    std::string selectorString_;
    std::optional<std::int64_t> parameter_;
    std::unique_ptr<KeyMapping> keyMapping_;
};

inline constexpr const char* kBindingsRootKey = "ROZ Bindings";
inline constexpr const char* kBindingsFileName = "Binding Data.xml";

class CommandTable {
public:
    // The shipped table: $KORVO_RESOURCES, else "resources" beside the
    // program or one level above it.
    static std::filesystem::path shippedPath();
    // The user's copy: the configuration folder.
    static std::filesystem::path userPath();

    // Reads the user's copy when it exists and is readable, else the shipped
    // table; registers every shortcut with the index. A missing or unreadable
    // table, or an empty one, leaves no bindings. Load a table once: the index
    // keeps pointers to its bindings for as long as the table lives.
    void load(const std::filesystem::path& shipped, const std::filesystem::path& user, KeyMappingManager& keys);
    // Writes every entry, in the order read, to the user's copy (atomically).
    // A user's copy that load() could not read is set aside first (its name
    // plus ".unreadable"), never written over. On failure logs "Could not
    // write key mappings to: <path>" and answers false; the bindings in
    // memory stay as they are.
    bool updateDataFile() const;

    // Moves an entry to just before another in the table's order (the order
    // the file is written and its shortcuts are indexed in); nothing when
    // either is not an entry or it stands before already.
    void placeBefore(const CommandBinding* entry, const CommandBinding* other);

    // The binding of a command number (the later of repeated entries), or null.
    CommandBinding* bindingForCommand(std::int64_t command) const;
    const std::vector<std::unique_ptr<CommandBinding>>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }
    const std::filesystem::path& writePath() const { return writePath_; }

private:
    std::vector<std::unique_ptr<CommandBinding>> entries_;
    std::map<std::uint32_t, CommandBinding*> byCommand_;
    std::filesystem::path writePath_;
    mutable bool userCopyUnreadable_ = false;
};

} // namespace korvo::shell
