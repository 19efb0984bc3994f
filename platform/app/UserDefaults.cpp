/*
 * Holds settings as a dictionary in memory, backed by a property list file, with a second
 * dictionary of registered defaults that is consulted when a key has no stored value and is not
 * written out. Setters store a frozen copy, mark the data dirty and queue one write on the main
 * thread; without an application object they write at once. Typed getters fetch the value through
 * object() and convert it leniently. One mutex guards both dictionaries and the flags, and a file
 * that could not be read is set aside before anything is written in its place.
 */
#include "platform/app/UserDefaults.h"

#include "platform/app/Folders.h"
#include "platform/core/File.h"
#include "platform/core/Log.h"
#include "platform/core/PropertyList.h"

#include <QCoreApplication>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

namespace korvo::app {

namespace fs = std::filesystem;
using core::Ref;

namespace {

// An immutable copy of a value: collections are copied all the way down, so
// that a caller changing its own mutable collection later changes nothing here.
Ref<core::Value> frozenCopy(const core::Value& value)
{
    // Only arrays and dictionaries are rebuilt, recursively; other values are shared by taking
    // another reference. The const_cast is there because retain() takes a non-const pointer.
    switch (value.type()) {
    case core::ValueType::Array: {
        const auto& array = static_cast<const core::Array&>(value);
        std::vector<Ref<core::Value>> values;
        values.reserve(array.count());
        for (const auto& v : array.values())
            values.push_back(frozenCopy(*v));
        return core::Array::create(std::move(values));
    }
    case core::ValueType::Dictionary: {
        const auto& dict = static_cast<const core::Dictionary&>(value);
        core::Dictionary::Entries entries;
        for (const auto& [key, v] : dict.entries())
            entries.emplace(key, frozenCopy(*v));
        return core::Dictionary::create(std::move(entries));
    }
    default:
        return Ref<core::Value>::retain(const_cast<core::Value*>(&value));
    }
}

// Returns a view into the caller's text, which must outlive it. The casts to unsigned char matter
// because std::isspace is undefined for negative values.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // The size comparison must come first: std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The words that settings store for booleans.
std::optional<bool> booleanWord(std::string_view text)
{
    for (std::string_view yes : {"yes", "true"})
        if (equalsIgnoringCase(text, yes))
            return true;
    for (std::string_view no : {"no", "false"})
        if (equalsIgnoringCase(text, no))
            return false;
    // Digits such as "1" and "0" end up here too; the getters then try them as numbers.
    return std::nullopt;
}

// A whole string read as a number: integers exactly, else a real.
struct ParsedNumber {
    bool isInteger = false;
    std::int64_t integer = 0;
    // Filled in for integers as well, so a caller that wants a double need not look at isInteger.
    double real = 0;
};

// Tries an integer first, then a real, and each must use up the whole text. "42" is an integer;
// "3.5" stops the integer reading at the point and becomes a real; "12abc" fails both. Digits too
// large for 64 bits, such as 99999999999999999999, also fall through to the real.
std::optional<ParsedNumber> parseNumber(std::string_view text)
{
    text = trimmed(text);
    // std::from_chars accepts neither leading spaces nor a plus sign, so both are stripped
    // beforehand.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    const char* end = text.data() + text.size();
    ParsedNumber n;
    if (auto [ptr, ec] = std::from_chars(text.data(), end, n.integer); ec == std::errc() && ptr == end) {
        n.isInteger = true;
        n.real = double(n.integer);
        return n;
    }
    if (auto [ptr, ec] = std::from_chars(text.data(), end, n.real); ec == std::errc() && ptr == end)
        return n;
    return std::nullopt;
}

// Drops the fraction towards zero (-2.7 gives -2) and clamps to the 64-bit range, since the cast
// is undefined outside it. NaN does occur: std::from_chars reads the text "nan" as a real.
std::int64_t truncated(double v)
{
    if (std::isnan(v))
        return 0;
    // As a double this literal is 2^63, one above the largest integer, so the comparison has to
    // include equality.
    if (v >= 9223372036854775807.0)
        return std::numeric_limits<std::int64_t>::max();
    if (v <= -9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::min();
    return std::int64_t(v);
}

std::string numberText(const core::Number& n)
{
    char buffer[64];
    // std::to_chars writes the shortest text that reads back as the same double and adds no
    // terminator, hence the length taken from r.ptr. Unsigned types have their own branch because
    // values above 2^63 - 1 do not fit a signed integer.
    std::to_chars_result r;
    if (n.isReal())
        r = std::to_chars(buffer, buffer + sizeof buffer, n.float64());
    else if (n.numberType() == core::NumberType::UInt64 || n.numberType() == core::NumberType::UInt32)
        r = std::to_chars(buffer, buffer + sizeof buffer, n.uint64());
    else
        r = std::to_chars(buffer, buffer + sizeof buffer, n.sint64());
    return std::string(buffer, r.ptr);
}

} // namespace

UserDefaults::UserDefaults(fs::path file)
    : file_(std::move(file)), values_(core::MutableDictionary::create()),
      registered_(core::MutableDictionary::create())
{
    // Needs no lock, as no other thread can know the object yet.
    load();
}

UserDefaults::~UserDefaults()
{
    // Must come before taking the mutex: invalidate() waits for a queued write running on another
    // thread, and that write needs the mutex to finish.
    guard_.invalidate(); // no queued write runs from here on
    std::lock_guard lock(mutex_);
    if (dirty_)
        writeLocked(nullptr);
}

std::string UserDefaults::standardFileName()
{
    return std::string(applicationIdentity) + ".plist";
}

UserDefaults& UserDefaults::standard()
{
    // Never destroyed (other threads may read settings while the program
    // ends); pending changes are written when the application object goes away.
    static UserDefaults* defaults = [] {
        auto* d = new UserDefaults(configFolder() / standardFileName());
        // Qt runs this routine when the application object is destroyed. It takes a plain function
        // pointer, so the lambda cannot capture d and goes through standard() instead.
        qAddPostRoutine([] {
            UserDefaults& self = standard();
            std::lock_guard lock(self.mutex_);
            if (self.dirty_)
                self.writeLocked(nullptr);
        });
        return d;
    }();
    return *defaults;
}

// Replaces the stored values as a whole; registered defaults are untouched. A missing file gives
// an empty dictionary. A file that fails to parse, or whose root is not a dictionary, does too,
// but also sets unreadable_, so that the next write keeps the old file. Once the object is shared,
// the caller must hold the mutex.
void UserDefaults::load()
{
    std::error_code ec;
    Ref<core::MutableDictionary> values;
    unreadable_ = false;
    if (fs::exists(file_, ec)) {
        std::string error;
        Ref<core::Value> root = core::readPropertyListFile(file_, &error);
        if (auto* dict = core::valueCast<core::Dictionary>(root.get()))
            values = dict->mutableCopy();
        else if (root)
            error = "it holds no dictionary";
        if (!values) {
            core::systemLog("Settings file %s could not be read: %s", file_.c_str(), error.c_str());
            readFailure_ = error;
        }
        unreadable_ = !values;
    }
    values_ = values ? values : core::MutableDictionary::create();
}

std::optional<std::string> UserDefaults::takeReadFailure()
{
    std::lock_guard lock(mutex_);
    // Hands the message out once; further calls answer nothing until another load fails.
    return std::exchange(readFailure_, std::nullopt);
}

void UserDefaults::keepUnreadableFile()
{
    std::error_code ec;
    // symlink_status() does not follow links, so a link whose target is missing still counts as
    // present. When nothing is there any more, nothing needs keeping and the flag is cleared.
    if (!unreadable_ || !fs::exists(fs::symlink_status(file_, ec))) {
        unreadable_ = false;
        return;
    }
    std::string reason;
    if (const auto aside = core::setAsideUnreadableFile(file_, &reason)) {
        core::systemLog("The unreadable settings file is kept as %s", aside->c_str());
        unreadable_ = false;
    } else {
        core::systemLog("%s", reason.c_str());
    }
}

// The caller holds the mutex. On failure dirty_ stays set, so the next queued write, synchronize()
// or the destructor tries again.
bool UserDefaults::writeLocked(std::string* error)
{
    std::string reason;
    std::error_code ec;
    fs::create_directories(file_.parent_path(), ec);
    if (ec) {
        // Runs before the write below, which would otherwise replace the unreadable file. If the
        // flag is still set afterwards, setting it aside failed and the write is refused.
        reason = "cannot create " + file_.parent_path().string() + ": " + ec.message();
    } else if (keepUnreadableFile(); unreadable_) {
        reason = "the unreadable file " + file_.string() + " could not be set aside";
    } else if (core::writePropertyListFile(file_, *values_, &reason)) {
        dirty_ = false;
        return true;
    }
    core::systemLog("Settings could not be written to %s: %s", file_.c_str(), reason.c_str());
    if (error)
        *error = reason;
    return false;
}

// Called with the mutex held, as the last step of a change. It may return with the lock released,
// so callers must not touch shared state afterwards.
void UserDefaults::changed(std::unique_lock<std::mutex>& lock)
{
    dirty_ = true;
    if (!QCoreApplication::instance()) {
        // No main loop to write later: write now.
        writeLocked(nullptr);
        return;
    }
    // Changes made while a write is pending share it: three set() calls before the main loop gets
    // its turn cause one write.
    if (flushQueued_)
        return;
    flushQueued_ = true;
    lock.unlock();
    performOnMainThread(guard_, [this] {
        std::lock_guard relock(mutex_);
        // Cleared under the same lock as the write, so a change that comes later queues a new one.
        // The data may already be clean here if synchronize() wrote it in the meantime.
        flushQueued_ = false;
        if (dirty_)
            writeLocked(nullptr);
    });
}

void UserDefaults::registerDefaults(const core::Dictionary& defaults)
{
    std::lock_guard lock(mutex_);
    // Merges into what was registered earlier, the newer value winning for a repeated key. dirty_
    // is not set, because writeLocked() saves only values_.
    for (const auto& [key, value] : defaults.entries())
        registered_->set(key, frozenCopy(*value));
}

Ref<core::Value> UserDefaults::object(std::string_view key) const
{
    std::lock_guard lock(mutex_);
    // The reference is taken under the lock, so the value stays alive for the caller even if
    // another thread replaces the setting straight afterwards.
    if (core::Value* v = values_->get(key))
        return Ref<core::Value>::retain(v);
    return Ref<core::Value>::retain(registered_->get(key));
}

// Text is tried as a word, then as a number: " Yes " and "0.5" are true, "0" is false. Anything
// else, such as "on" or an array, is false.
bool UserDefaults::boolForKey(std::string_view key) const
{
    Ref<core::Value> v = object(key);
    if (!v)
        return false;
    if (auto* b = core::valueCast<core::Boolean>(v.get()))
        return b->value();
    // Reals are compared as reals; going through an integer would turn 0.5 into false.
    if (auto* n = core::valueCast<core::Number>(v.get()))
        return n->isReal() ? n->float64() != 0 : n->sint64() != 0;
    if (auto* s = core::valueCast<core::String>(v.get())) {
        const std::string_view text = trimmed(s->utf8());
        if (auto word = booleanWord(text))
            return *word;
        if (auto n = parseNumber(text))
            return n->isInteger ? n->integer != 0 : n->real != 0;
    }
    return false;
}

std::int64_t UserDefaults::integerForKey(std::string_view key) const
{
    Ref<core::Value> v = object(key);
    if (!v)
        return 0;
    if (auto* b = core::valueCast<core::Boolean>(v.get()))
        return b->value() ? 1 : 0;
    if (auto* n = core::valueCast<core::Number>(v.get()))
        return n->isReal() ? truncated(n->float64()) : n->sint64();
    if (auto* s = core::valueCast<core::String>(v.get())) {
        const std::string_view text = trimmed(s->utf8());
        if (auto word = booleanWord(text))
            return *word ? 1 : 0;
        // Text with a fraction or exponent goes through truncated(): "12.9" gives 12 and "1e3"
        // gives 1000.
        if (auto n = parseNumber(text))
            return n->isInteger ? n->integer : truncated(n->real);
    }
    return 0;
}

double UserDefaults::doubleForKey(std::string_view key) const
{
    Ref<core::Value> v = object(key);
    if (!v)
        return 0;
    if (auto* b = core::valueCast<core::Boolean>(v.get()))
        return b->value() ? 1 : 0;
    if (auto* n = core::valueCast<core::Number>(v.get()))
        return n->float64();
    if (auto* s = core::valueCast<core::String>(v.get())) {
        const std::string_view text = trimmed(s->utf8());
        if (auto word = booleanWord(text))
            return *word ? 1 : 0;
        if (auto n = parseNumber(text))
            return n->real;
    }
    return 0;
}

// Strings come back untrimmed and numbers are formatted; booleans, collections and missing keys
// give no value.
std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const
{
    Ref<core::Value> v = object(key);
    if (auto* s = core::valueCast<core::String>(v.get()))
        return s->utf8();
    if (auto* n = core::valueCast<core::Number>(v.get()))
        return numberText(*n);
    return std::nullopt;
}

// Does not convert: a value of another type counts as absent, as in the two getters below.
Ref<core::Dictionary> UserDefaults::dictionaryForKey(std::string_view key) const
{
    return core::valueCast<core::Dictionary>(object(key));
}

Ref<core::Array> UserDefaults::arrayForKey(std::string_view key) const
{
    return core::valueCast<core::Array>(object(key));
}

Ref<core::Data> UserDefaults::dataForKey(std::string_view key) const
{
    return core::valueCast<core::Data>(object(key));
}

void UserDefaults::set(std::string_view key, Ref<core::Value> value)
{
    if (!value) {
        remove(key);
        return;
    }
    // Copied before the lock is taken, so a large collection does not hold up other threads. The
    // new value is not compared with the old one; storing an equal value still causes a write.
    Ref<core::Value> copy = frozenCopy(*value);
    std::unique_lock lock(mutex_);
    values_->set(key, std::move(copy));
    changed(lock);
}

void UserDefaults::setBool(std::string_view key, bool value)
{
    set(key, core::Boolean::create(value));
}

void UserDefaults::setInteger(std::string_view key, std::int64_t value)
{
    set(key, core::Number::fromSInt64(value));
}

void UserDefaults::setDouble(std::string_view key, double value)
{
    set(key, core::Number::fromFloat64(value));
}

// When the text is refused, the setting keeps its previous value.
void UserDefaults::setString(std::string_view key, std::string_view value)
{
    // Text that is not valid UTF-8 cannot be stored in a settings file.
    if (Ref<core::String> s = core::String::create(value))
        set(key, std::move(s));
    else
        core::systemLog("Setting \"%.*s\" not stored: its text is not valid UTF-8", int(key.size()), key.data());
}

void UserDefaults::remove(std::string_view key)
{
    std::unique_lock lock(mutex_);
    // Only a stored value counts as a change. Afterwards a registered default for the key, if
    // there is one, shows through again.
    if (values_->remove(key))
        changed(lock);
}

// Goes one way per call. With unsaved changes it writes the values in memory over the file;
// otherwise it reloads, picking up what was written to the file from elsewhere. A failed reload
// still answers true and is reported through takeReadFailure().
bool UserDefaults::synchronize(std::string* error)
{
    std::lock_guard lock(mutex_);
    if (dirty_)
        return writeLocked(error);
    load();
    return true;
}

} // namespace korvo::app
