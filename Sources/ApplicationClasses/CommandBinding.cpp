/*
 * Turns property list entries into command bindings and back, and keeps them in an ordered table
 * that can be searched by command number. Loading takes the list from the user's file or else the
 * shipped one, and hands each key mapping to the key mapping manager. Saving goes to the user's
 * path only, so load() has to run first to set it. The table owns the bindings, while the number
 * index and the manager are given plain pointers to them.
 */
#include "Sources/ApplicationClasses/CommandBinding.h"

#include "platform/app/Folders.h"
#include "platform/core/File.h"
#include "platform/core/Log.h"
#include "platform/core/PropertyList.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace korvo::shell {

namespace {

// A missing key and a value of another type both read as 0, so callers that must tell absence from
// zero check for the key themselves.
std::int64_t integerOf(const core::Dictionary& d, const char* key)
{
    if (auto* n = d.get<core::Number>(key))
        return n->sint64();
    return 0;
}

std::string stringOf(const core::Dictionary& d, const char* key)
{
    if (auto* s = d.get<core::String>(key))
        return s->utf8();
    return {};
}

} // namespace

CommandBinding::CommandBinding(const core::Dictionary& entry)
    : commandName_(stringOf(entry, "command name")),
      commandDescription_(stringOf(entry, "description")),
      targetID_(static_cast<std::int32_t>(integerOf(entry, "target type"))),
      objectID_(static_cast<std::int32_t>(integerOf(entry, "binding object"))),
      actionID_(static_cast<std::uint32_t>(integerOf(entry, "action id"))),
      selectorID_(static_cast<std::uint32_t>(integerOf(entry, "command id"))),
      selectorString_(stringOf(entry, "action"))
{
    // The key is tested first so that a parameter of 0 stays distinct from no parameter at all.
    if (entry.get<core::Number>("param"))
        parameter_ = integerOf(entry, "param");
    // The presence of this key alone decides whether the command has a key mapping.
    if (entry.get("key code"))
        keyMapping_ = std::make_unique<KeyMapping>(entry);
}

// The command passes through 16 unsigned bits before it is widened, so -1 becomes 65535 and not
// 4294967295.
CommandBinding::CommandBinding(std::string name, std::int32_t targetType, std::int16_t command, std::string action,
                               std::optional<std::int64_t> parameter)
    : commandName_(std::move(name)), targetID_(targetType), selectorID_(static_cast<std::uint16_t>(command)),
      selectorString_(std::move(action)), parameter_(parameter)
{
}

CommandBinding::CommandBinding(std::string name, std::int16_t command, std::int32_t bindingObject,
                               std::int32_t targetType, std::string action)
    : commandName_(std::move(name)), targetID_(targetType), objectID_(bindingObject),
      selectorID_(static_cast<std::uint16_t>(command)), selectorString_(std::move(action))
{
}

// Uses the keys the reading constructor looks for, so a saved entry can be loaded again.
core::Ref<core::Dictionary> CommandBinding::dictionaryValue() const
{
    auto d = core::MutableDictionary::create();
    d->set("command name", core::String::create(commandName_));
    d->set("description", core::String::create(commandDescription_));
    d->set("command id", core::Number::fromUInt32(selectorID_));
    d->set("action id", core::Number::fromUInt32(actionID_));
    d->set("binding object", core::Number::fromSInt32(objectID_));
    d->set("target type", core::Number::fromSInt32(targetID_));
    d->set("action", core::String::create(selectorString_));
    // The key fields are left out without a mapping; writing a zero key code would create a
    // mapping on the next load.
    if (keyMapping_) {
        d->set("modifiers", core::Number::fromUInt32(keyMapping_->modifierFlags()));
        d->set("key code", core::Number::fromSInt32(keyMapping_->keyCode()));
        d->set("key group", core::Number::fromSInt32(keyMapping_->group()));
    }
    if (parameter_)
        d->set("param", core::Number::fromSInt64(*parameter_));
    return d;
}

// ---------------------------------------------------------------------------

std::filesystem::path CommandTable::shippedPath()
{
    // A non-empty variable wins without a check that the file exists.
    if (const char* env = std::getenv("KORVO_RESOURCES"); env && *env)
        return std::filesystem::path(env) / kBindingsFileName;
    const std::filesystem::path exe = QCoreApplication::applicationDirPath().toStdString();
    // For a program in /opt/korvo/bin this tries /opt/korvo/bin/resources, then
    // /opt/korvo/resources. If neither has the file, the first path is returned anyway and load()
    // passes over it.
    for (const auto& candidate : {exe / "resources", exe.parent_path() / "resources"}) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate / kBindingsFileName, ec))
            return candidate / kBindingsFileName;
    }
    return exe / "resources" / kBindingsFileName;
}

std::filesystem::path CommandTable::userPath()
{
    return app::configFolder() / kBindingsFileName;
}

void CommandTable::load(const std::filesystem::path& shipped, const std::filesystem::path& user,
                        KeyMappingManager& keys)
{
    entries_.clear();
    byCommand_.clear();
    // Set before anything can fail, so that a table left empty can still be saved.
    writePath_ = user;
    userCopyUnreadable_ = false;

    core::Ref<core::Array> list;
    // The user's file comes first, and the first one that reads as a dictionary is used alone; the
    // two are never merged.
    for (const auto& path : {user, shipped}) {
        std::error_code ec;
        if (path.empty() || !std::filesystem::is_regular_file(path, ec))
            continue;
        auto root = core::valueCast<core::Dictionary>(core::readPropertyListFile(path));
        if (!root) {
            // Only a user file that exists but cannot be read sets the flag; a missing one is the
            // normal case before any save.
            if (path == user) {
                core::systemLog("The key mappings in %s cannot be read; the shipped ones are used", user.c_str());
                userCopyUnreadable_ = true;
            }
            continue;
        }
        // Retained because the dictionary that holds the array is released when the loop ends.
        list = core::Ref<core::Array>::retain(root->get<core::Array>(kBindingsRootKey));
        break;
    }
    if (!list || list->count() == 0)
        return;

    for (std::size_t i = 0; i < list->count(); ++i) {
        auto* entry = list->get<core::Dictionary>(i);
        if (!entry)
            continue;
        auto binding = std::make_unique<CommandBinding>(*entry);
        // The plain pointer stays valid when the list grows or is reordered, since only the owning
        // pointers move, not the binding.
        CommandBinding* b = binding.get();
        entries_.push_back(std::move(binding));
        // Both entries of a repeated number stay in the list and are saved again; just the lookup
        // prefers the later one.
        byCommand_[b->commandNumber()] = b; // a later entry answers for a repeated number
        if (b->hasKeyMapping())
            keys.addMapping(*b->keyMapping(), b);
    }
}

bool CommandTable::updateDataFile() const
{
    auto list = core::MutableArray::create();
    for (const auto& b : entries_)
        list->append(b->dictionaryValue());
    auto root = core::MutableDictionary::create();
    root->set(kBindingsRootKey, list);

    std::error_code ec;
    // The error is not checked here, because a folder that could not be made shows up as a failed
    // write below.
    if (!writePath_.empty())
        std::filesystem::create_directories(writePath_.parent_path(), ec);
    // The user's copy that could not be read is kept for mending by hand.
    if (userCopyUnreadable_ && std::filesystem::exists(std::filesystem::symlink_status(writePath_, ec))) {
        std::string reason;
        const auto aside = core::setAsideUnreadableFile(writePath_, &reason);
        // If the old file cannot be moved away, nothing is written over it and the flag stays set,
        // so the next save tries again.
        if (!aside) {
            core::systemLog("Could not write key mappings to: %s (%s)", writePath_.string().c_str(), reason.c_str());
            return false;
        }
        core::systemLog("The unreadable key mappings are kept as %s", aside->c_str());
    }
    // Cleared once the old file is out of the way; otherwise the next save would set aside the
    // good file written here.
    userCopyUnreadable_ = false;
    std::string error;
    if (writePath_.empty() || !core::writePropertyListFile(writePath_, *root, &error)) {
        core::systemLog("Could not write key mappings to: %s", writePath_.string().c_str());
        return false;
    }
    return true;
}

// Moves an entry forward only: with A, B, C, D, placing D before B gives A, D, B, C. An entry
// already in front, or one not in the table, changes nothing. The number index is left alone, and
// the new order reaches the file with the next updateDataFile().
void CommandTable::placeBefore(const CommandBinding* entry, const CommandBinding* other)
{
    auto find = [this](const CommandBinding* b) {
        return std::find_if(entries_.begin(), entries_.end(), [b](const auto& e) { return e.get() == b; });
    };
    auto from = find(entry), to = find(other);
    if (from == entries_.end() || to == entries_.end() || from < to)
        return;
    std::unique_ptr<CommandBinding> moved = std::move(*from);
    entries_.erase(from);
    entries_.insert(find(other), std::move(moved));
}

CommandBinding* CommandTable::bindingForCommand(std::int64_t command) const
{
    // Checked before narrowing, as 4294967296 would otherwise turn into 0 and find the wrong
    // command.
    if (command < 0 || command > 0xFFFFFFFF)
        return nullptr;
    auto it = byCommand_.find(static_cast<std::uint32_t>(command));
    return it == byCommand_.end() ? nullptr : it->second;
}

} // namespace korvo::shell
