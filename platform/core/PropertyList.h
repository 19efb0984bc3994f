#pragma once
// Property lists: trees of values (Value.h) in two text forms.
//
// XML form: <plist version="1.0"> around one of <dict>, <array>, <string>,
// <integer>, <real>, <true/>, <false/>, <data> (base64) and <date>
// (YYYY-MM-DDTHH:MM:SSZ, whole seconds). The reader is strict about what it
// accepts from files that may come from anywhere: no document type processing,
// no entity beyond the five predefined ones and character references (a
// document whose DOCTYPE declares anything is refused), a nesting limit, and an
// error text naming the line and column of the fault. The writer is
// deterministic: dictionary keys sorted, tab indentation, reals written with
// the fewest digits that read back bit-exact (a Float32 value reads back as the
// same Float32 through Number::float32()), integers as integers.
//
// Reading gives immutable collections; integers come back as SInt64 (UInt64
// above its range), reals as Float64, whatever type they were written from.
// Numbers compare by value, so a written tree equals the tree read back.
//
// Text form (the older brace form): { key = value; }, ( a, b ), "quoted" or bare
// strings, <0a1b2c> data. It has no numbers or booleans: the reader gives
// strings for every leaf; the writer writes numbers, booleans and dates as
// strings. Value::description() is this form.

#include "platform/core/Value.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace korvo::core {

// Deepest nesting of arrays and dictionaries the readers accept (the top-level
// collection counts as depth 1).
inline constexpr std::size_t kMaxPropertyListDepth = 256;
// The largest document the readers take (64 MiB), and the most values (every
// string, number, key-value entry's value, array item and collection counts
// one) in one document. Both are far beyond what a console writes; they bound
// what reading a file of unknown origin may cost.
inline constexpr std::size_t kMaxPropertyListBytes = std::size_t(64) << 20;
inline constexpr std::size_t kMaxPropertyListValues = std::size_t(1) << 21;

enum class PropertyListFormat : std::uint8_t { Xml, Text };

// XML form. On failure: null, and *error (when given) holds the reason. The
// reader refuses what a conforming XML 1.0 reader refuses that matters here:
// characters XML does not allow (control characters other than tab, line feed
// and carriage return, U+FFFE, U+FFFF), raw or as character references.
Ref<Value> readXmlPropertyList(std::string_view xml, std::string* error = nullptr);
Ref<Value> readXmlPropertyList(std::span<const std::uint8_t> xml, std::string* error = nullptr);
// An empty string (and the reason in *error) when the tree nests deeper than
// kMaxPropertyListDepth (or contains itself), or when a string or key holds a
// character XML cannot hold: a file a conforming reader refuses is never written.
std::string writeXmlPropertyList(const Value& root, std::string* error = nullptr);

// Text form.
Ref<Value> readTextPropertyList(std::string_view text, std::string* error = nullptr);
std::string writeTextPropertyList(const Value& root); // empty when too deep, as above

// Either form: XML when the data looks like XML (after a byte-order mark and
// white space it starts with '<' followed by '?', '!' or a letter), else text.
Ref<Value> readPropertyList(std::span<const std::uint8_t> data, std::string* error = nullptr,
                            PropertyListFormat* format = nullptr);
// True when readPropertyList() would succeed.
bool isValidPropertyList(std::span<const std::uint8_t> data);

// Files: the whole file read and parsed in either form; written in XML form,
// atomically (see File.h). On failure: null / false and *error holds the reason.
Ref<Value> readPropertyListFile(const std::filesystem::path& path, std::string* error = nullptr);
bool writePropertyListFile(const std::filesystem::path& path, const Value& root, std::string* error = nullptr);

// Reading as a sequence of events, for a reader that keeps what it reads in a
// form of its own rather than as a tree of values: the document's values in
// order, a dictionary's keys in the order written (a repeated key comes
// again; the last one counts). A dictionary or array the receiver does not
// want to enter (begin... answers false) comes whole, as one value. When a
// document turns out half-way to need the general reading, restart() is
// called and the events begin again at the root. Only what a reader above
// accepts arrives, but a document refused late may have sent events before.
class PropertyListEvents {
public:
    virtual ~PropertyListEvents() = default;
    virtual void restart() = 0;
    virtual bool beginDictionary() = 0;
    virtual void key(std::string_view key) = 0; // before each value of a dictionary
    virtual void endDictionary() = 0;
    virtual bool beginArray() = 0;
    virtual void endArray() = 0;
    virtual void value(Ref<Value> leaf) = 0; // anything but an entered dictionary or array
};
// The file in either form, as readPropertyListFile reads it; false (and the
// reason in *error) when it cannot be read.
bool readPropertyListFile(const std::filesystem::path& path, PropertyListEvents& events,
                          std::string* error = nullptr);

} // namespace korvo::core
