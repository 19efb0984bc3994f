/*
 * Reads and writes property lists in an XML and a text form, and converts between value trees and
 * event streams. XML is first tried with a fast reader that works straight on the text and sends
 * events; when that one gives up, the document is read again through a pugixml tree, which is
 * where error messages come from. ValueBuilder turns events into values and replay() turns values
 * into events, so both readers serve both kinds of caller. Size, value count and nesting depth are
 * bounded while reading, and depth also while writing. The file functions pick the form by looking
 * at the first bytes.
 */
#include "platform/core/PropertyList.h"

#include "platform/core/File.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace korvo::core {

namespace {

// ---------------------------------------------------------------------------
// Shared helpers

std::string_view asText(std::span<const std::uint8_t> bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trim(std::string_view s)
{
    // Only the view shrinks; the result still points into the caller's text and must not outlive
    // it.
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

bool isBlank(std::string_view s)
{
    return trim(s).empty();
}

void appendUtf8(std::string& out, char32_t cp)
{
    // The number of bytes follows from the size of the code point. U+20AC takes the three-byte
    // branch: 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC. Nothing is checked here, so
    // callers must keep surrogates and values above U+10FFFF out.
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// XML 1.0 characters: tab, line feed, carriage return, U+0020-U+D7FF,
// U+E000-U+FFFD and U+10000-U+10FFFF.
bool isXmlChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// The place of the first control character XML does not allow (below U+0020
// but tab, line feed and carriage return), or the size when there is none.
// Eight bytes at a time: in each, the bytes below 0x20 that are none of the
// three allowed ones.
std::size_t firstForbiddenControl(std::string_view s)
{
    // Multiplying by ones copies a byte into all eight places, so 0x7F * ones is 0x7F in each
    // byte.
    constexpr std::uint64_t ones = 0x0101010101010101ull, low7 = 0x7F * ones;
    // 0x80 in every byte of x that is zero, exactly (no borrow between bytes).
    const auto zeroBytes = [](std::uint64_t x) { return ~(((x & low7) + low7) | x | low7); };
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        // memcpy reads the eight bytes without asking for an aligned address. Their order within
        // the word does not matter, as each byte is tested by itself.
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        // A byte is below 0x20 exactly when its top three bits are zero, so masking with 0xE0
        // turns "is a control character" into "is zero".
        const std::uint64_t control = zeroBytes(w & (0xE0 * ones));
        // XOR with the wanted character leaves zero only in the bytes equal to it. A tab thus gets
        // its 0x80 mark in both words and cancels out below, while a 0x01 is marked in control
        // alone.
        const std::uint64_t allowed = zeroBytes(w ^ (0x09 * ones)) | zeroBytes(w ^ (0x0A * ones)) |
                                      zeroBytes(w ^ (0x0D * ones));
        if (control & ~allowed)
            break; // found within these eight
    }
    // Goes on from i byte by byte, which covers both the block the fast loop stopped in and the
    // last bytes that did not fill a block. In the first case it finds the exact place within
    // eight steps.
    for (; i < s.size(); ++i)
        if (const auto c = std::uint8_t(s[i]); c < 0x20 && !isXmlChar(c))
            return i;
    return s.size();
}

// Booleans are immutable: the many of a document read share two objects.
Ref<Value> sharedBoolean(bool v)
{
    // Created on first use and kept for the rest of the run; what callers get is another reference
    // to the same object.
    static const Ref<Boolean> yes = Boolean::create(true), no = Boolean::create(false);
    return v ? yes : no;
}

// Printable ASCII, tab, line feed and carriage return only: valid UTF-8 that
// XML can hold, with no need to decode it.
bool isPlainAscii(std::string_view s)
{
    for (const char c : s) {
        const auto b = std::uint8_t(c);
        // DEL (0x7F) and bytes from 0x80 up are not refused for good: they only send the caller to
        // the slower, exact check.
        if (b >= 0x7F || (b < 0x20 && b != 0x9 && b != 0xA && b != 0xD))
            return false;
    }
    return true;
}

// Decodes the UTF-8 sequence at s[i] (s is valid UTF-8) and moves i past it.
char32_t nextCodePoint(std::string_view s, std::size_t& i)
{
    const auto b = std::uint8_t(s[i]);
    // The first byte tells how many continuation bytes follow, and its remaining low bits start
    // the value. For C3 A9 extra is 1 and cp starts as 3; the next byte makes it (3 << 6) | 0x29,
    // which is U+00E9.
    const int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    char32_t cp = extra == 0 ? b : extra == 1 ? b & 0x1F : extra == 2 ? b & 0x0F : b & 0x07;
    ++i;
    // The test against the size keeps the loop inside the text even when a sequence is cut short.
    for (int k = 0; k < extra && i < s.size(); ++k, ++i)
        cp = (cp << 6) | (std::uint8_t(s[i]) & 0x3F);
    return cp;
}

// The first character of valid UTF-8 text that XML cannot hold, if any.
std::optional<char32_t> firstNonXmlChar(std::string_view s)
{
    // No step in the loop header: nextCodePoint() moves i itself, by at least one byte, so the
    // loop ends.
    for (std::size_t i = 0; i < s.size();) {
        const char32_t cp = nextCodePoint(s, i);
        if (!isXmlChar(cp))
            return cp;
    }
    return std::nullopt;
}

std::string codePointName(char32_t cp)
{
    char buf[16];
    // At least four digits, more where needed: 1 becomes "U+0001" and the highest code point
    // "U+10FFFF", which fits the buffer with room to spare.
    std::snprintf(buf, sizeof buf, "U+%04X", unsigned(cp));
    return buf;
}

// The text as a message can show it: each character XML cannot hold is
// written as its code point name in angle brackets ("Bus<U+0001>").
std::string showableText(std::string_view s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        // Remembers where the character began, so that one XML can hold is copied with its
        // original bytes.
        const std::size_t start = i;
        const char32_t cp = nextCodePoint(s, i);
        if (isXmlChar(cp))
            out.append(s.substr(start, i - start));
        else
            out += "<" + codePointName(cp) + ">";
    }
    return out;
}

std::string formatReal(double d)
{
    // Infinity and not-a-number are spelled out in words that XmlReader::real() knows, so they
    // survive a round trip through the XML form.
    if (std::isnan(d))
        return "nan";
    if (std::isinf(d))
        return d > 0 ? "+infinity" : "-infinity";
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, d); // shortest text that reads back exactly
    return std::string(buf, r.ptr);
}

std::string formatInteger(const Number& n)
{
    char buf[24];
    // Unsigned types are read through uint64(), since a value above INT64_MAX has no signed 64-bit
    // counterpart; the others go through sint64() to keep their sign.
    const bool isUnsigned = n.numberType() == NumberType::UInt32 || n.numberType() == NumberType::UInt64;
    const auto r = isUnsigned ? std::to_chars(buf, buf + sizeof buf, n.uint64())
                              : std::to_chars(buf, buf + sizeof buf, n.sint64());
    return std::string(buf, r.ptr);
}

std::string formatNumber(const Number& n)
{
    return n.isReal() ? formatReal(n.float64()) : formatInteger(n);
}

// Whole seconds, UTC: "2024-05-01T12:00:00Z" (xml) or "2024-05-01 12:00:00 +0000" (text).
std::string formatDate(double seconds, bool xml)
{
    using namespace std::chrono;
    using seconds_t = std::chrono::seconds;
    // Years 1 to 9999.
    const double clamped = std::isfinite(seconds) ? std::clamp(std::floor(seconds), -62135596800.0, 253402300799.0) : 0;
    // The value was rounded down and clamped first, so the cast to an integer cannot overflow; a
    // time that is not finite has become 0, written as 1970-01-01.
    const auto s = sys_seconds(seconds_t(std::int64_t(clamped)));
    // floor rounds towards the past, so the time of day stays positive before 1970 too: -1 second
    // is 23:59:59 on 1969-12-31.
    const auto day = floor<days>(s);
    const year_month_day ymd(day);
    const hh_mm_ss hms(s - day);
    char buf[48];
    // Both formats take the same six arguments in the same order; only the separators and the zone
    // differ.
    std::snprintf(buf, sizeof buf, xml ? "%04d-%02u-%02uT%02d:%02d:%02dZ" : "%04d-%02u-%02u %02d:%02d:%02d +0000",
                  int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()), int(hms.hours().count()),
                  int(hms.minutes().count()), int(hms.seconds().count()));
    return buf;
}

// The position of a character is its six-bit value. The writer indexes into the table and
// XmlReader::data() searches it, so the two agree by sharing it.
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// ---------------------------------------------------------------------------
// XML writer

class XmlWriter {
public:
    // Appends the value to out, calling itself for the items of collections. The indent doubles as
    // the nesting depth, so the root must be written at 0. On false, error holds the reason and
    // out may end in the middle of an element, so the caller has to drop it.
    bool write(const Value& v, int indent)
    {
        const bool collection = v.type() == ValueType::Array || v.type() == ValueType::Dictionary;
        // A collection at indent 0 is level 1. The bound is also what ends the recursion for a
        // collection that can be reached from itself.
        if (collection && std::size_t(indent) + 1 > kMaxPropertyListDepth) {
            error = "Property list nests deeper than " + std::to_string(kMaxPropertyListDepth) + " levels";
            return false; // (or contains itself)
        }
        switch (v.type()) {
        case ValueType::String: {
            std::string text;
            // Escaping goes into a string of its own, so text that is refused never leaves a
            // half-written element in out.
            if (!escape(static_cast<const String&>(v).utf8(), text))
                return false;
            line(indent, "<string>" + text + "</string>");
            return true;
        }
        case ValueType::Number: {
            const auto& n = static_cast<const Number&>(v);
            line(indent, n.isReal() ? "<real>" + formatReal(n.float64()) + "</real>"
                                    : "<integer>" + formatInteger(n) + "</integer>");
            return true;
        }
        case ValueType::Boolean:
            line(indent, static_cast<const Boolean&>(v).value() ? "<true/>" : "<false/>");
            return true;
        case ValueType::Date:
            line(indent, "<date>" + formatDate(static_cast<const Date&>(v).secondsSinceEpoch(), true) + "</date>");
            return true;
        case ValueType::Data:
            writeData(static_cast<const Data&>(v).bytes(), indent);
            return true;
        case ValueType::Array: {
            const auto& a = static_cast<const Array&>(v);
            // An empty collection takes the short tag, which the plain reader accepts as well.
            if (a.empty()) {
                line(indent, "<array/>");
                return true;
            }
            line(indent, "<array>");
            for (const auto& item : a.values())
                if (!write(*item, indent + 1))
                    return false;
            line(indent, "</array>");
            return true;
        }
        case ValueType::Dictionary: {
            const auto& d = static_cast<const Dictionary&>(v);
            if (d.empty()) {
                line(indent, "<dict/>");
                return true;
            }
            line(indent, "<dict>");
            for (const auto& [key, item] : d.entries()) {
                std::string text;
                if (!escape(key, text))
                    return false;
                // A key and its value are siblings in the document, so both are written one level
                // in.
                line(indent + 1, "<key>" + text + "</key>");
                if (!write(*item, indent + 1))
                    return false;
            }
            line(indent, "</dict>");
            return true;
        }
        }
        // Reached only for a type with no case above; error then stays as it was.
        return false;
    }

    std::string out;
    std::string error;

private:
    void line(int indent, const std::string& text)
    {
        out.append(std::size_t(indent), '\t');
        out += text;
        out += '\n';
    }

    // False for text XML cannot hold (a conforming reader would refuse the file).
    bool escape(std::string_view s, std::string& r)
    {
        // Checked before the first character is appended. The check decodes the text and so counts
        // on valid UTF-8.
        if (const auto bad = firstNonXmlChar(s)) {
            // The text itself is named, so that whoever made it can find it.
            error = "The text \"" + showableText(s) + "\" holds " + codePointName(*bad) + ", which XML cannot hold";
            return false;
        }
        // Enough for text without special characters; each one that is escaped makes the result
        // longer.
        r.reserve(s.size());
        for (const char c : s) {
            switch (c) {
            case '&':
                r += "&amp;";
                break;
            case '<':
                r += "&lt;";
                break;
            case '>':
                r += "&gt;";
                break;
            default:
                // CR as a character reference, so that line-end handling keeps it.
                if (c == '\r') {
                    char buf[8];
                    // Gives "&#13;". A bare carriage return would be turned into a line feed by an
                    // XML parser.
                    std::snprintf(buf, sizeof buf, "&#%u;", unsigned(std::uint8_t(c)));
                    r += buf;
                } else {
                    r += c;
                }
            }
        }
        return true;
    }

    void writeData(std::span<const std::uint8_t> b, int indent)
    {
        line(indent, "<data>");
        std::string text;
        for (std::size_t i = 0; i < b.size(); i += 3) {
            // Packs up to three bytes into 24 bits, with zeros for those past the end, and cuts
            // them into four six-bit digits. The single byte 0x4D gives the digits 19 and 16,
            // "TQ", and two "=" for the bytes that are not there.
            const std::uint32_t n = (std::uint32_t(b[i]) << 16) | (i + 1 < b.size() ? std::uint32_t(b[i + 1]) << 8 : 0) |
                                    (i + 2 < b.size() ? std::uint32_t(b[i + 2]) : 0);
            text += kBase64[(n >> 18) & 63];
            text += kBase64[(n >> 12) & 63];
            text += i + 1 < b.size() ? kBase64[(n >> 6) & 63] : '=';
            text += i + 2 < b.size() ? kBase64[n & 63] : '=';
        }
        // 68 characters are 17 whole groups of four, or 51 bytes of data. Empty data writes no
        // line between its tags.
        for (std::size_t i = 0; i < text.size(); i += 68)
            line(indent, text.substr(i, 68));
        line(indent, "</data>");
    }
};

// ---------------------------------------------------------------------------
// Events into values, and values into events

class ValueBuilder final : public PropertyListEvents {
public:
    void restart() override
    {
        // Forgets whatever an abandoned reading has delivered, open collections included.
        stack_.clear();
        root_ = nullptr;
    }
    bool beginDictionary() override
    {
        // Opens a frame for the dictionary; what arrives from now on belongs to it until
        // endDictionary(). Answering true asks for the items one by one.
        stack_.push_back(Frame{true, {}, {}, {}});
        return true;
    }
    bool beginArray() override
    {
        stack_.push_back(Frame{false, {}, {}, {}});
        return true;
    }
    // Keeps the key for the value that follows. It needs an open dictionary: with no frame there
    // is no back() to use.
    void key(std::string_view key) override { stack_.back().key.assign(key); }
    void endDictionary() override
    {
        // The entries are moved out before the pop destroys their frame. Only after the pop does
        // value() see the enclosing collection on top, and so put the finished dictionary into it.
        Dictionary::Entries entries = std::move(stack_.back().entries);
        stack_.pop_back();
        value(Dictionary::create(std::move(entries)));
    }
    void endArray() override
    {
        // Same order as in endDictionary(): take the items, close the frame, hand the result to
        // what encloses it.
        std::vector<Ref<Value>> values = std::move(stack_.back().values);
        stack_.pop_back();
        value(Array::create(std::move(values)));
    }
    void value(Ref<Value> v) override
    {
        // With no collection open the value is the whole document. Otherwise it goes to the
        // innermost open one, under the stored key or at the end of the array.
        if (stack_.empty()) {
            root_ = std::move(v);
            return;
        }
        Frame& f = stack_.back();
        if (f.dict) // a repeated key: the last one counts; keys mostly come in order
            f.entries.insert_or_assign(f.entries.end(), std::move(f.key), std::move(v));
        else
            f.values.push_back(std::move(v));
    }
    // Hands the document over and leaves the builder without one; null when no value has arrived.
    Ref<Value> take() { return std::move(root_); }

private:
    // One collection still being read. dict says which of the two containers is in use; key holds
    // the last key seen and is moved away when its value arrives.
    struct Frame {
        bool dict;
        Dictionary::Entries entries;
        std::vector<Ref<Value>> values;
        std::string key;
    };
    // Open collections, the outermost first.
    std::vector<Frame> stack_;
    Ref<Value> root_;
};

void replay(const Ref<Value>& v, PropertyListEvents& events)
{
    // Walks the tree depth first and sends what a reader would send for it. When a begin call
    // answers false, the receiver wants that collection in one piece: it gets the value itself,
    // and neither items nor an end call follow.
    if (const auto* d = valueCast<Dictionary>(v.get())) {
        if (!events.beginDictionary()) {
            events.value(v);
            return;
        }
        for (const auto& [key, item] : d->entries()) {
            // The key goes first, since the receiver has to know it when the value arrives.
            events.key(key);
            replay(item, events);
        }
        events.endDictionary();
    } else if (const auto* a = valueCast<Array>(v.get())) {
        if (!events.beginArray()) {
            events.value(v);
            return;
        }
        for (const Ref<Value>& item : a->values())
            replay(item, events);
        events.endArray();
    } else {
        events.value(v);
    }
}

// ---------------------------------------------------------------------------
// XML reader

class XmlReader {
public:
    // Keeps only a view, so the text must stay alive and unchanged while the reader is in use.
    explicit XmlReader(std::string_view source) : source_(source) {}

    // The document as values.
    Ref<Value> read(std::string* error)
    {
        // A document that fails here is not given to either reader; the reason is already in
        // error_.
        if (!admissible())
            return finish(nullptr, error);
        if (!utf16_) {
            // The plain reader works on single bytes, so it is tried only for text that is not
            // UTF-16. If it gives up half way, the partly filled builder is simply dropped.
            ValueBuilder values;
            if (readPlain(values))
                return values.take();
            startAgain();
        }
        return finish(general(), error);
    }

    // The document as events (see PropertyListEvents).
    bool read(PropertyListEvents& events, std::string* error)
    {
        if (admissible() && !utf16_) {
            if (readPlain(events))
                return true;
            // The first pass may have sent a good part of the document before it gave up. Clearing
            // this reader's state and restarting the receiver keeps those events from being
            // counted twice.
            startAgain();
            events.restart();
        }
        // error_ is filled at this point only when admissible() refused the document, since
        // startAgain() has cleared the plain reader's messages.
        const Ref<Value> v = error_.empty() ? general() : nullptr;
        if (!v) {
            finish(nullptr, error);
            return false;
        }
        // Events are sent only once the whole document has been read, so a malformed one delivers
        // nothing from this second pass.
        replay(v, events);
        return true;
    }

private:
    // The size limit, and control characters XML does not allow anywhere in a
    // document of an 8-bit encoding (UTF-16 text is checked once decoded, in
    // its values).
    bool admissible()
    {
        if (source_.size() > kMaxPropertyListBytes) {
            fail(0, "the document is larger than " + std::to_string(kMaxPropertyListBytes >> 20) + " MiB");
            return false;
        }
        // Told by a byte order mark, or by a zero in one of the first two bytes: an ASCII
        // character such as '<' has one in UTF-16, before or after it depending on the byte order.
        utf16_ = source_.size() >= 2 && (source_[0] == '\0' || source_[1] == '\0' ||
                                         (std::uint8_t(source_[0]) == 0xFE && std::uint8_t(source_[1]) == 0xFF) ||
                                         (std::uint8_t(source_[0]) == 0xFF && std::uint8_t(source_[1]) == 0xFE));
        if (!utf16_)
            if (const std::size_t i = firstForbiddenControl(source_); i < source_.size()) {
                // The text is still undecoded here, but a control character is a single byte in
                // UTF-8, so the byte is its code point.
                fail(std::ptrdiff_t(i), codePointName(std::uint8_t(source_[i])) + " is not allowed in XML");
                return false;
            }
        return true;
    }

    // What the plain reading left behind (a leaf's complaint, its counts).
    void startAgain()
    {
        // fail() keeps the first message it gets, so a leftover from the plain pass would hide the
        // real one.
        error_.clear();
        values_ = 0;
        plainValues_ = 0;
    }

    // Any document, read through a document tree; null (and the reason kept)
    // when it cannot be read.
    Ref<Value> general()
    {
        pugi::xml_document doc;
        // Fragment mode keeps text outside the root element, so that it can be refused.
        const unsigned options =
            pugi::parse_cdata | pugi::parse_ws_pcdata | pugi::parse_eol | pugi::parse_doctype | pugi::parse_fragment;
        // The options leave out entity decoding, so references reach decode() as they were written
        // and unknown ones can be refused. Comments and processing instructions are not asked for
        // either, so they never show up as nodes. The parser finds the encoding itself and hands
        // out UTF-8.
        const pugi::xml_parse_result result =
            doc.load_buffer(source_.data(), source_.size(), options, pugi::encoding_auto);
        if (!result) {
            fail(std::ptrdiff_t(result.offset), std::string("malformed XML: ") + result.description());
            return nullptr;
        }
        // In fragment mode the parser takes a '<' that ends the input after
        // text for the end of that text; no document ends in '<'.
        if (endsInOpenMarkup()) {
            // Points at the '<' itself: the last byte, or the last two in UTF-16.
            fail(std::ptrdiff_t(source_.size()) - (utf16_ ? 2 : 1), "malformed XML: Could not determine tag type");
            return nullptr;
        }
        pugi::xml_node root;
        for (pugi::xml_node n : doc.children()) {
            switch (n.type()) {
            case pugi::node_doctype:
                // Only a reference to an external document type is accepted (it
                // is never loaded); declarations of entities or anything else are not.
                if (std::strchr(n.value(), '[') || std::strstr(n.value(), "<!")) {
                    // A '[' opens an inner list of declarations, and "<!" starts a single one;
                    // either could define entities.
                    fail(n, "document type declarations (entities) are not accepted");
                    return nullptr;
                }
                break;
            case pugi::node_element:
                if (root) {
                    fail(n, "more than one root element");
                    return nullptr;
                }
                root = n;
                break;
            case pugi::node_pcdata:
            case pugi::node_cdata:
                // Line breaks and spaces around the root element are kept as text nodes, so blank
                // runs have to pass.
                if (!isBlank(n.value())) {
                    fail(n, "text outside the root element");
                    return nullptr;
                }
                break;
            default:
                break;
            }
        }
        if (!root) {
            fail(0, "no root element");
            return nullptr;
        }
        // The <plist> wrapper is optional. With it, its single child element is the value; without
        // it, the root element is.
        if (std::strcmp(root.name(), "plist") == 0) {
            pugi::xml_node only;
            for (pugi::xml_node n : root.children()) {
                if (n.type() == pugi::node_element) {
                    // only is set by the first element child, so finding it set means that this is
                    // the second.
                    if (only) {
                        fail(n, "more than one value in <plist>");
                        return nullptr;
                    }
                    only = n;
                } else if (!isBlank(n.value())) {
                    fail(n, "unexpected text in <plist>");
                    return nullptr;
                }
            }
            if (!only) {
                fail(root, "empty <plist>");
                return nullptr;
            }
            root = only;
        }
        // Depth counts the collections around a value, so the root starts at 0.
        return value(root, 0);
    }

    bool endsInOpenMarkup() const
    {
        // In UTF-16 the '<' is a pair of bytes with a zero on either side, and both byte orders
        // are looked for.
        const std::size_t n = source_.size();
        if (!utf16_)
            return n >= 1 && source_[n - 1] == '<';
        return n >= 2 && ((source_[n - 2] == '<' && source_[n - 1] == '\0') ||
                          (source_[n - 2] == '\0' && source_[n - 1] == '<'));
    }

    Ref<Value> finish(Ref<Value> v, std::string* error)
    {
        // The caller's string is written only on failure; after a success it keeps what it had.
        if (!v && error)
            *error = error_;
        return v;
    }

    void fail(std::ptrdiff_t offset, const std::string& what)
    {
        // The first complaint is the one nearest to the cause; those made on the way out of the
        // recursion are ignored.
        if (!error_.empty())
            return;
        std::size_t lineNo = 1, column = 1;
        const std::size_t end = std::min(source_.size(), std::size_t(std::max<std::ptrdiff_t>(offset, 0)));
        // Counts bytes, not characters, so the column runs ahead after text beyond ASCII. A line
        // feed itself starts the next line at column 1.
        for (std::size_t i = 0; i < end; ++i) {
            if (source_[i] == '\n') {
                ++lineNo;
                column = 1;
            } else {
                ++column;
            }
        }
        error_ = "Property list error at line " + std::to_string(lineNo) + ", column " + std::to_string(column) +
                 ": " + what;
    }
    // The offset comes from the parser's own buffer. The plain reader passes an empty node, whose
    // message startAgain() throws away.
    void fail(pugi::xml_node n, const std::string& what) { fail(n.offset_debug(), what); }

    // Decodes the predefined entities and character references of a text run.
    bool decode(pugi::xml_node at, std::string_view s, std::string& out)
    {
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] != '&') {
                // Copies the whole run up to the next reference in one go. The loop adds one to i,
                // hence next - 1: in "a&lt;b" the first round copies "a" and the second starts at
                // the '&'.
                const std::size_t next = std::min(s.find('&', i), s.size());
                out.append(s.substr(i, next - i));
                i = next - 1;
                continue;
            }
            const std::size_t semi = s.find(';', i);
            // The distance is limited so that a stray '&' is not matched with a semicolon far
            // away. The longest reference needed, "&#x10FFFF;", has a distance of 9.
            if (semi == std::string_view::npos || semi - i > 12) {
                fail(at, "unterminated entity reference");
                return false;
            }
            const std::string_view name = s.substr(i + 1, semi - i - 1);
            // Moves to the semicolon; the loop's own step then passes it.
            i = semi;
            if (name == "lt")
                out += '<';
            else if (name == "gt")
                out += '>';
            else if (name == "amp")
                out += '&';
            else if (name == "quot")
                out += '"';
            else if (name == "apos")
                out += '\'';
            else if (name.size() >= 2 && name[0] == '#') {
                // "&#x41;" and "&#65;" both give "A": the x selects base 16 and is not part of the
                // digits.
                const bool hex = name[1] == 'x' || name[1] == 'X';
                const std::string_view digits = name.substr(hex ? 2 : 1);
                std::uint32_t cp = 0;
                const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
                // All the digits must have been used, and the number must be a code point that
                // UTF-8 can encode; surrogates are not. Whether XML allows the character is left
                // to xmlText().
                if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size() || cp > 0x10FFFF ||
                    (cp >= 0xD800 && cp <= 0xDFFF)) {
                    fail(at, "invalid character reference &" + std::string(name) + ";");
                    return false;
                }
                appendUtf8(out, char32_t(cp));
            } else {
                fail(at, "undefined entity &" + std::string(name) + "; (entities are not expanded)");
                return false;
            }
        }
        return true;
    }

    // False (and the reason) for decoded text that is not valid UTF-8 or holds
    // a character XML does not allow (a character reference can name one).
    bool xmlText(pugi::xml_node n, const std::string& t, const char* what)
    {
        if (isPlainAscii(t))
            return true;
        // String::create() serves as the UTF-8 check. It has to come first, because
        // firstNonXmlChar() relies on valid input.
        if (!String::create(t)) {
            fail(n, std::string(what) + " is not valid UTF-8");
            return false;
        }
        if (const auto bad = firstNonXmlChar(t)) {
            fail(n, std::string(what) + " holds " + codePointName(*bad) + ", which XML does not allow");
            return false;
        }
        return true;
    }

    // The text content of a leaf element; false when it holds elements.
    bool text(pugi::xml_node n, std::string& out)
    {
        // Most leaves hold one run of text without references.
        if (const pugi::xml_node only = n.first_child();
            only && !only.next_sibling() && only.type() == pugi::node_pcdata) {
            // Without a reference there is nothing to decode, so the run is copied as it is and
            // the loop below is skipped.
            const std::string_view run = only.value();
            if (run.find('&') == std::string_view::npos) {
                out.append(run);
                return true;
            }
        }
        for (pugi::xml_node c : n.children()) {
            if (c.type() == pugi::node_pcdata) {
                if (!decode(c, c.value(), out))
                    return false;
            } else if (c.type() == pugi::node_cdata) {
                // A CDATA section is taken literally: an '&' in it is just a character, so
                // decode() is not called.
                out += c.value();
            } else if (c.type() == pugi::node_element) {
                fail(c, std::string("unexpected <") + c.name() + "> inside <" + n.name() + ">");
                return false;
            }
        }
        return true;
    }

    // The element children of a collection; false for stray text, or for more
    // children than the document may still hold values.
    bool elements(pugi::xml_node n, std::vector<pugi::xml_node>& out)
    {
        for (pugi::xml_node c : n.children()) {
            if (c.type() == pugi::node_element) {
                // Adds the children collected here to the values already counted, so a huge flat
                // collection is stopped before its list of nodes grows past the limit. Keys are
                // elements too and count for this test.
                if (values_ + out.size() >= kMaxPropertyListValues) {
                    fail(c, "more than " + std::to_string(kMaxPropertyListValues) + " values");
                    return false;
                }
                out.push_back(c);
            } else if ((c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) && !isBlank(c.value())) {
                fail(c, std::string("unexpected text inside <") + n.name() + ">");
                return false;
            }
        }
        return true;
    }

    Ref<Value> value(pugi::xml_node n, std::size_t depth)
    {
        // Counts each value once, collections as well as leaves, over the whole document.
        if (++values_ > kMaxPropertyListValues) {
            fail(n, "more than " + std::to_string(kMaxPropertyListValues) + " values");
            return nullptr;
        }
        const std::string_view name = n.name();
        // Passes the level of the collection itself, which dict() and array() compare with the
        // limit before they look at their children.
        if (name == "dict")
            return dict(n, depth + 1);
        if (name == "array")
            return array(n, depth + 1);
        if (name == "true" || name == "false") {
            std::string t;
            // Read only to refuse content: child elements fail in text(), and anything but white
            // space fails below.
            if (!text(n, t))
                return nullptr;
            if (!isBlank(t)) {
                fail(n, "<" + std::string(name) + "> must be empty");
                return nullptr;
            }
            return sharedBoolean(name == "true");
        }
        std::string t;
        if (name == "string") {
            if (!text(n, t) || !xmlText(n, t, "<string>"))
                return nullptr;
            Ref<String> s = String::create(t);
            if (!s)
                fail(n, "<string> is not valid UTF-8");
            return s;
        }
        if (name == "integer")
            return text(n, t) ? integer(n, trim(t)) : nullptr;
        if (name == "real")
            return text(n, t) ? real(n, trim(t)) : nullptr;
        if (name == "data")
            return text(n, t) ? data(n, t) : nullptr;
        if (name == "date")
            return text(n, t) ? date(n, trim(t)) : nullptr;
        // This also catches a <key> that stands where a value belongs.
        fail(n, "unexpected element <" + std::string(name) + ">");
        return nullptr;
    }

    Ref<Value> dict(pugi::xml_node n, std::size_t depth)
    {
        if (depth > kMaxPropertyListDepth) {
            fail(n, "nesting deeper than " + std::to_string(kMaxPropertyListDepth) + " levels");
            return nullptr;
        }
        std::vector<pugi::xml_node> items;
        if (!elements(n, items))
            return nullptr;
        Dictionary::Entries entries;
        // Keys sit at the even places and their values at the odd ones, so each round takes two
        // elements.
        for (std::size_t i = 0; i < items.size(); i += 2) {
            if (std::strcmp(items[i].name(), "key") != 0) {
                fail(items[i], std::string("expected <key> in <dict>, found <") + items[i].name() + ">");
                return nullptr;
            }
            std::string key;
            if (!text(items[i], key))
                return nullptr;
            if (!xmlText(items[i], key, "<key>"))
                return nullptr;
            // An odd number of children means that the last key stands alone; this has to be
            // tested before items[i + 1] is used.
            if (i + 1 >= items.size()) {
                fail(items[i], "<key> without a value");
                return nullptr;
            }
            // depth already counts this dictionary, so it is passed on unchanged.
            Ref<Value> v = value(items[i + 1], depth);
            if (!v)
                return nullptr;
            // A repeated key: the last one counts. Written documents list their
            // keys in order, so the end is the place to look first.
            entries.insert_or_assign(entries.end(), std::move(key), std::move(v));
        }
        return Dictionary::create(std::move(entries));
    }

    Ref<Value> array(pugi::xml_node n, std::size_t depth)
    {
        if (depth > kMaxPropertyListDepth) {
            fail(n, "nesting deeper than " + std::to_string(kMaxPropertyListDepth) + " levels");
            return nullptr;
        }
        std::vector<pugi::xml_node> items;
        if (!elements(n, items))
            return nullptr;
        std::vector<Ref<Value>> values;
        values.reserve(items.size());
        for (pugi::xml_node item : items) {
            // One bad item fails the whole array; its reason has been kept in error_.
            Ref<Value> v = value(item, depth);
            if (!v)
                return nullptr;
            values.push_back(std::move(v));
        }
        return Array::create(std::move(values));
    }

    Ref<Value> integer(pugi::xml_node n, std::string_view t)
    {
        // The sign is split off because std::from_chars takes neither sign for an unsigned number.
        // Reading the magnitude as unsigned covers the range of both signed and unsigned 64-bit
        // values.
        const bool negative = !t.empty() && t[0] == '-';
        const std::string_view digits = t.substr(!t.empty() && (t[0] == '-' || t[0] == '+') ? 1 : 0);
        std::uint64_t magnitude = 0;
        const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
        // Tests the form before the range. Digits that overflow are still consumed to the end, so
        // "99999999999999999999" is reported as out of range and "12x" as not a number.
        if (digits.empty() || r.ptr != digits.data() + digits.size() ||
            (r.ec != std::errc() && r.ec != std::errc::result_out_of_range)) {
            fail(n, "<integer> holds \"" + std::string(t) + "\"");
            return nullptr;
        }
        // A negative number may have a magnitude of up to 2^63, one more than a positive signed
        // value, because that is the lowest 64-bit integer.
        if (r.ec == std::errc::result_out_of_range || (negative && magnitude > (std::uint64_t(1) << 63))) {
            fail(n, "<integer> " + std::string(t) + " is out of range");
            return nullptr;
        }
        // Negates in unsigned arithmetic, where nothing overflows: for a magnitude of 5, 0 - 5
        // wraps to 2^64 - 5, which converts to -5. The lowest integer works the same way.
        if (negative)
            return Number::fromSInt64(std::int64_t(0 - magnitude));
        // Only values that do not fit a signed integer become unsigned; all the others share one
        // type, whatever type they were written from.
        if (magnitude > std::uint64_t(INT64_MAX))
            return Number::fromUInt64(magnitude);
        return Number::fromSInt64(std::int64_t(magnitude));
    }

    Ref<Value> real(pugi::xml_node n, std::string_view t)
    {
        // A lower-case copy for comparing the special names and finding the exponent; the number
        // itself is read from the original text.
        std::string lower;
        for (const char c : t)
            lower += char(c >= 'A' && c <= 'Z' ? c + 32 : c);
        if (lower == "nan")
            return Number::fromFloat64(std::nan(""));
        if (lower == "inf" || lower == "+inf" || lower == "infinity" || lower == "+infinity")
            return Number::fromFloat64(HUGE_VAL);
        if (lower == "-inf" || lower == "-infinity")
            return Number::fromFloat64(-HUGE_VAL);
        const std::string_view body = t.substr(!t.empty() && t[0] == '+' ? 1 : 0);
        double d = 0;
        const auto r = std::from_chars(body.data(), body.data() + body.size(), d);
        // An out-of-range result passes this test as long as the whole text was used; it is
        // settled below.
        if (body.empty() || r.ptr != body.data() + body.size() ||
            (r.ec != std::errc() && r.ec != std::errc::result_out_of_range)) {
            fail(n, "<real> holds \"" + std::string(t) + "\"");
            return nullptr;
        }
        if (r.ec == std::errc::result_out_of_range) {
            // from_chars leaves d alone: overflow goes to infinity, underflow to zero.
            const std::size_t e = lower.find('e');
            // The minus is looked for only from the 'e' on, so the sign of the number is not taken
            // for that of the exponent. "1e-400" becomes 0 and "-1e400" minus infinity.
            const bool tiny = e != std::string::npos && lower.find('-', e) != std::string::npos;
            d = tiny ? 0.0 : HUGE_VAL;
            if (!body.empty() && body[0] == '-')
                d = -d;
        }
        return Number::fromFloat64(d);
    }

    Ref<Value> data(pugi::xml_node n, std::string_view t)
    {
        std::vector<std::uint8_t> out;
        // Digits are shifted in six bits at a time, and a byte is taken off whenever eight are
        // waiting. For "TQ==" the digits 19 and 16 make 1232 with 12 bits; 1232 >> 4 is 0x4D, and
        // the 4 bits left over are dropped. Old bits run off the top of acc without harm, as only
        // the lowest ones are used.
        std::uint32_t acc = 0;
        int bits = 0;
        bool padding = false;
        std::size_t digits = 0, pads = 0;
        for (const char c : t) {
            if (isSpace(c))
                continue;
            if (c == '=') {
                padding = true;
                ++pads;
                continue;
            }
            // strchr() would find the table's terminating null for a null character, so that one
            // is ruled out first.
            const char* p = c ? std::strchr(kBase64, c) : nullptr;
            // Once an '=' has been seen only more padding or white space may follow.
            if (!p || padding) {
                fail(n, "<data> is not valid base64");
                return nullptr;
            }
            acc = (acc << 6) | std::uint32_t(p - kBase64);
            bits += 6;
            ++digits;
            if (bits >= 8) {
                bits -= 8;
                out.push_back(std::uint8_t(acc >> bits));
            }
        }
        // A lone digit at the end carries no whole byte; padding must complete
        // the last group of four.
        if (digits % 4 == 1 || pads > 2 || (pads > 0 && (digits + pads) % 4 != 0)) {
            // Padding may be left out altogether: "TQ" reads like "TQ==", while "TQ=" is refused
            // because its last group has three characters.
            fail(n, "<data> is not valid base64");
            return nullptr;
        }
        return Data::create(std::move(out));
    }

    Ref<Value> date(pugi::xml_node n, std::string_view t)
    {
        // Exactly YYYY-MM-DDTHH:MM:SSZ: digits where digits go, year 1 to 9999,
        // seconds 0 to 59.
        static constexpr std::string_view pattern = "dddd-dd-ddTdd:dd:ddZ";
        // The length is compared first, so the loop and the fields below never reach past the
        // text.
        bool shaped = t.size() == pattern.size();
        for (std::size_t i = 0; shaped && i < t.size(); ++i)
            shaped = pattern[i] == 'd' ? (t[i] >= '0' && t[i] <= '9') : t[i] == pattern[i];
        // Reads width digits from a fixed place. It does no checking of its own, so it is called
        // only when the shape matched.
        const auto field = [&](std::size_t at, std::size_t width) {
            unsigned v = 0;
            for (std::size_t i = at; i < at + width; ++i)
                v = v * 10 + unsigned(t[i] - '0');
            return v;
        };
        const int y = shaped ? int(field(0, 4)) : 0;
        const unsigned mo = shaped ? field(5, 2) : 0, d = shaped ? field(8, 2) : 0;
        const unsigned h = shaped ? field(11, 2) : 0, mi = shaped ? field(14, 2) : 0, s = shaped ? field(17, 2) : 0;
        // A leap second, written as 60, is refused here along with hours past 23.
        if (!shaped || y < 1 || h > 23 || mi > 59 || s > 59) {
            fail(n, "<date> holds \"" + std::string(t) + "\"");
            return nullptr;
        }
        using namespace std::chrono;
        const year_month_day ymd{year(y), month(mo), day(d)};
        // Leaves it to the calendar to refuse month 13 or 30 February, leap years included.
        if (!ymd.ok()) {
            fail(n, "<date> holds \"" + std::string(t) + "\"");
            return nullptr;
        }
        // Whole days since 1970 plus the time of day: 1970-01-02T00:00:01Z gives 86401.
        const auto secs = sys_days(ymd).time_since_epoch() + hours(h) + minutes(mi) + seconds(s);
        return Date::create(double(duration_cast<seconds>(secs).count()));
    }

    // --- The plain form, read straight from the text -------------------------
    // What this module writes, and most documents are: an optional XML
    // declaration of version 1.0 in UTF-8 and document type without
    // declarations, then the value, in or without <plist> (of version 1.0 or
    // none), of elements without attributes, and no comments, processing instructions, CDATA sections or
    // carriage returns in text. Such a document is read without building a
    // document tree first; the leaves are read by the same functions as above.
    // Anything else, every malformed document included, answers null, and the
    // general reader above reads the document again and reports what is wrong.
    // Keys count with values against the limit, so that this reader stops
    // wherever the general one would report too many values.

    bool readPlain(PropertyListEvents& events)
    {
        // Answers false as soon as the text leaves the plain form, when events may already have
        // been sent. The caller then has to start over with the general reader.
        at_ = 0;
        plainSpace();
        // The declaration and <plist> as writers make them; any other
        // spelling is for the general reader to judge.
        if (plainLooking("<?xml")) {
            // Compared letter by letter, so a declaration with single quotes or another encoding
            // goes to the general reader.
            if (!plainTake("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") && !plainTake("<?xml version=\"1.0\"?>"))
                return false;
            plainSpace();
        }
        if (plainLooking("<!DOCTYPE")) {
            // A reference to an external type: quoted names may hold '>', and
            // nothing may declare anything ('[' or '<', even quoted).
            char quote = 0;
            // Nine characters are the length of "<!DOCTYPE".
            std::size_t end = at_ + 9;
            // Looks for the '>' that closes the reference. quote holds the open quotation mark, or
            // 0 outside quotes, and a '>' between quotes does not end the search.
            for (; end < source_.size() && (quote || source_[end] != '>'); ++end) {
                const char c = source_[end];
                if (c == '[' || c == '<')
                    return false;
                if (c == quote)
                    quote = 0;
                else if (!quote && (c == '"' || c == '\''))
                    quote = c;
            }
            // The text ran out before the closing '>'.
            if (end >= source_.size())
                return false;
            at_ = end + 1;
            plainSpace();
        }
        bool inPlist = false;
        if (plainLooking("<plist")) {
            if (!plainTake("<plist version=\"1.0\">") && !plainTake("<plist>"))
                return false;
            inPlist = true;
            plainSpace();
        }
        if (!plainValue(0, events))
            return false;
        plainSpace();
        // The end tag is asked for exactly when the start tag was there.
        if (inPlist) {
            if (!plainTake("</plist>"))
                return false;
            plainSpace();
        }
        // Only the end of the text may follow; a second value or a trailing comment makes the
        // answer false.
        return at_ == source_.size();
    }

    bool plainLooking(std::string_view s) const
    {
        // at_ never passes the end of the text, so the subtraction cannot wrap around. The length
        // is compared first to keep memcmp() inside the text.
        return source_.size() - at_ >= s.size() && std::memcmp(source_.data() + at_, s.data(), s.size()) == 0;
    }
    // The same for a literal, compared at its known length.
    template <std::size_t N>
    bool plainLooking(const char (&s)[N]) const
    {
        // The array length N counts the terminating null, which is not part of the text to match.
        return source_.size() - at_ >= N - 1 && std::memcmp(source_.data() + at_, s, N - 1) == 0;
    }
    template <class Text>
    bool plainTake(const Text& s)
    {
        // Moves on only after a match, so a failed try can be followed by another one at the same
        // place.
        if (!plainLooking(s))
            return false;
        at_ += std::string_view(s).size();
        return true;
    }
    void plainSpace()
    {
        while (at_ < source_.size() && isSpace(source_[at_]))
            ++at_;
    }
    bool plainCount() { return ++plainValues_ <= kMaxPropertyListValues; }

    // The text of a leaf up to its end tag "</name>", decoded.
    bool plainText(std::string_view name, std::string& out)
    {
        const char* start = source_.data() + at_;
        // The text ends at the next '<', whatever that begins. If it is a child element, a comment
        // or a CDATA section, the end tag is not found below and the plain reading stops.
        const auto* end = static_cast<const char*>(std::memchr(start, '<', source_.size() - at_));
        if (!end)
            return false;
        const std::string_view run(start, std::size_t(end - start));
        // Line ends with a carriage return need the conversion that the tree parser does, so such
        // text is left to it.
        if (run.find('\r') != std::string_view::npos || !decode(pugi::xml_node(), run, out))
            return false;
        at_ += run.size();
        // The end tag must match to the letter; "</string >" is left to the general reader.
        return plainTake("</") && plainTake(name) && plainTake(">");
    }

    bool plainValue(std::size_t depth, PropertyListEvents& events)
    {
        if (!plainCount() || !plainLooking("<"))
            return false;
        // Element names of the format are made of small letters only. The first other character
        // ends the name, and it has to begin "/>" or ">", so a tag with attributes fails here.
        std::size_t end = at_ + 1;
        while (end < source_.size() && source_[end] >= 'a' && source_[end] <= 'z')
            ++end;
        const std::string_view name(source_.data() + at_ + 1, end - at_ - 1);
        at_ = end;
        const bool empty = plainTake("/>");
        if (!empty && !plainTake(">"))
            return false;
        const bool dict = name == "dict";
        if (dict || name == "array") {
            // Same limit as in dict() and array(), but without a message, since the general reader
            // will meet it again.
            if (depth + 1 > kMaxPropertyListDepth)
                return false;
            // The receiver chooses: true means that it takes the items one by one, false that it
            // wants the finished collection.
            if (dict ? events.beginDictionary() : events.beginArray())
                return plainCollection(dict, depth + 1, empty, events);
            // Wanted whole, as a value.
            ValueBuilder whole;
            if (dict ? !whole.beginDictionary() : !whole.beginArray())
                return false;
            // Reads the same items into a builder of its own, whose result is then passed on as a
            // single value. Collections inside this one are always built there, without asking the
            // receiver.
            if (!plainCollection(dict, depth + 1, empty, whole))
                return false;
            events.value(whole.take());
            return true;
        }
        Ref<Value> leaf;
        if (name == "true" || name == "false") {
            // Only the short tags are taken here; "<true></true>" leaves leaf null and goes to the
            // general reader.
            if (empty)
                leaf = sharedBoolean(name == "true");
        } else {
            std::string t;
            // A short tag such as "<string/>" leaves the text empty, which is a valid string but
            // no valid integer, real or date.
            if (!empty && !plainText(name, t))
                return false;
            const pugi::xml_node none;
            if (name == "string")
                leaf = xmlText(none, t, "<string>") ? Ref<Value>(String::create(t)) : nullptr;
            else if (name == "integer")
                leaf = integer(none, trim(t));
            else if (name == "real")
                leaf = real(none, trim(t));
            else if (name == "data")
                leaf = data(none, t);
            else if (name == "date")
                leaf = date(none, trim(t));
        }
        // Null for a leaf that could not be read and for an unknown element name alike.
        if (!leaf)
            return false;
        events.value(std::move(leaf));
        return true;
    }

    // The items of a dictionary or array whose start tag has been read, and its end.
    bool plainCollection(bool dict, std::size_t depth, bool empty, PropertyListEvents& events)
    {
        const std::string_view endTag = dict ? "</dict>" : "</array>";
        std::string key;
        // For a short tag the loop is skipped, but the end event below is still sent, so each
        // begin has its end.
        while (!empty) {
            plainSpace();
            if (plainTake(endTag))
                break;
            if (dict) {
                // Declared outside the loop so that its memory is used again for the next key.
                key.clear();
                // An empty key written as "<key/>" does not match and is left to the general
                // reader.
                if (!plainCount() || !plainTake("<key>") || !plainText("key", key) ||
                    !xmlText(pugi::xml_node(), key, "<key>"))
                    return false;
                events.key(key);
                plainSpace();
            }
            if (!plainValue(depth, events))
                return false;
        }
        if (dict)
            events.endDictionary();
        else
            events.endArray();
        return true;
    }

    // The caller's text; nothing here owns a copy of it.
    std::string_view source_;
    // The first failure, empty as long as there was none.
    std::string error_;
    // Values met by the general reader, compared with the limit for the whole document.
    std::size_t values_ = 0;
    bool utf16_ = false;
    std::size_t at_ = 0;          // the plain reader's place in the text
    std::size_t plainValues_ = 0; // values and keys it has read
};

// ---------------------------------------------------------------------------
// Text form

bool isBareChar(char c)
{
    // Shared by the writer and the reader of the text form, so what is written without quotes is
    // also read without them.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
}

// Writes the text form into out by walking the value tree. Types are not marked: numbers, booleans
// and dates come out as text that TextReader reads back as strings. As in XmlWriter, the indent is
// the nesting depth and ends the recursion, but there is no message, only false, and out is then
// incomplete.
class TextWriter {
public:
    bool write(const Value& v, std::size_t indent)
    {
        const bool collection = v.type() == ValueType::Array || v.type() == ValueType::Dictionary;
        if (collection && indent + 1 > kMaxPropertyListDepth)
            return false; // nests too deep (or contains itself)
        switch (v.type()) {
        case ValueType::String:
            string(static_cast<const String&>(v).utf8());
            return true;
        case ValueType::Number:
            out += formatNumber(static_cast<const Number&>(v));
            return true;
        case ValueType::Boolean:
            out += static_cast<const Boolean&>(v).value() ? "true" : "false";
            return true;
        case ValueType::Date:
            // The date holds spaces, so string() puts it in quotes.
            string(formatDate(static_cast<const Date&>(v).secondsSinceEpoch(), false));
            return true;
        case ValueType::Data: {
            out += '<';
            const auto bytes = static_cast<const Data&>(v).bytes();
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                // A space after every fourth byte: five bytes 1 to 5 are written as "<01020304
                // 05>".
                if (i && i % 4 == 0)
                    out += ' ';
                char buf[3];
                std::snprintf(buf, sizeof buf, "%02x", unsigned(bytes[i]));
                out += buf;
            }
            out += '>';
            return true;
        }
        case ValueType::Array: {
            const auto& a = static_cast<const Array&>(v);
            if (a.empty()) {
                out += "()";
                return true;
            }
            out += "(\n";
            for (std::size_t i = 0; i < a.count(); ++i) {
                pad(indent + 1);
                if (!write(*a.at(i), indent + 1))
                    return false;
                // A comma goes between items only, not after the last one.
                out += i + 1 < a.count() ? ",\n" : "\n";
            }
            pad(indent);
            out += ')';
            return true;
        }
        case ValueType::Dictionary: {
            const auto& d = static_cast<const Dictionary&>(v);
            if (d.empty()) {
                out += "{}";
                return true;
            }
            out += "{\n";
            for (const auto& [key, item] : d.entries()) {
                pad(indent + 1);
                string(key);
                out += " = ";
                if (!write(*item, indent + 1))
                    return false;
                // Unlike the commas of an array, the semicolon follows each entry, the last one
                // too; the reader insists on it.
                out += ";\n";
            }
            pad(indent);
            out += '}';
            return true;
        }
        }
        return false;
    }

    std::string out;

private:
    // Four spaces for each level.
    void pad(std::size_t indent) { out.append(indent * 4, ' '); }

    void string(std::string_view s)
    {
        // A bare string that starts like a comment would read back as one.
        bool bare = !s.empty() && !s.starts_with("//") && !s.starts_with("/*");
        // One character outside the bare set is enough to need quotes, and so is an empty string,
        // which would otherwise leave nothing to read.
        for (const char c : s)
            bare = bare && isBareChar(c);
        if (bare) {
            out += s;
            return;
        }
        out += '"';
        for (const char c : s) {
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (std::uint8_t(c) < 0x20 || c == 0x7F) {
                    char buf[8];
                    // Three octal digits in all cases, so that a digit which follows is not taken
                    // into the escape: 0x01 before a "7" becomes \0017 and reads back as those two
                    // characters. Bytes from 0x80 up are written as they are, which keeps UTF-8
                    // intact.
                    std::snprintf(buf, sizeof buf, "\\%03o", unsigned(std::uint8_t(c)));
                    out += buf;
                } else {
                    out += c;
                }
            }
        }
        out += '"';
    }
};

// Reads the text form by recursive descent: value() looks at the next character and passes on to
// dict(), array(), data() or string(). They share the place i_ and move it only forwards, and a
// null result or false means that error_ already has the reason. A leaf becomes a string or data,
// never a number or a boolean.
class TextReader {
public:
    explicit TextReader(std::string_view s) : s_(s) {}

    Ref<Value> read(std::string* error)
    {
        if (s_.size() > kMaxPropertyListBytes) {
            fail("the document is larger than " + std::to_string(kMaxPropertyListBytes >> 20) + " MiB");
            if (error)
                *error = error_;
            return nullptr;
        }
        // Steps over a UTF-8 byte order mark, whose bytes would otherwise be taken for an
        // unexpected character.
        if (s_.size() >= 3 && s_.substr(0, 3) == "\xEF\xBB\xBF")
            i_ = 3;
        Ref<Value> v = value(0);
        if (v && !skip()) {
            if (i_ < s_.size()) {
                fail("unexpected text after the value");
                v = nullptr;
            }
        }
        if (!v && error)
            *error = error_;
        return v;
    }

private:
    void fail(const std::string& what)
    {
        // Keeps the first message. Callers further out may add a vaguer one, such as "missing
        // value" after an open comment, which is then ignored.
        if (!error_.empty())
            return;
        std::size_t lineNo = 1;
        // Each comparison adds 1 for a line feed and 0 otherwise.
        for (std::size_t k = 0; k < std::min(i_, s_.size()); ++k)
            lineNo += s_[k] == '\n';
        error_ = "Property list error at line " + std::to_string(lineNo) + ": " + what;
    }

    // Skips white space and comments; true when a comment is left open.
    bool skip()
    {
        while (i_ < s_.size()) {
            if (isSpace(s_[i_])) {
                ++i_;
            } else if (s_.substr(i_, 2) == "//") {
                // Stops at the line feed, which the next round skips as white space.
                while (i_ < s_.size() && s_[i_] != '\n')
                    ++i_;
            } else if (s_.substr(i_, 2) == "/*") {
                const std::size_t end = s_.find("*/", i_ + 2);
                if (end == std::string_view::npos) {
                    i_ = s_.size();
                    fail("unterminated comment");
                    return true;
                }
                i_ = end + 2;
            } else {
                break;
            }
        }
        return false;
    }

    bool peek(char& c)
    {
        // Skips white space and comments for good but leaves the character itself unread; whoever
        // handles it must step over it.
        if (skip() || i_ >= s_.size())
            return false;
        c = s_[i_];
        return true;
    }

    Ref<Value> value(std::size_t depth)
    {
        char c = 0;
        if (!peek(c)) {
            fail("missing value");
            return nullptr;
        }
        // Keys are not counted here, as dict() reads them through string().
        if (++values_ > kMaxPropertyListValues) {
            fail("more than " + std::to_string(kMaxPropertyListValues) + " values");
            return nullptr;
        }
        if (c == '{' || c == '(') {
            // Checked before the recursion, so deep nesting in the input cannot use up the stack.
            if (depth + 1 > kMaxPropertyListDepth) {
                fail("nesting deeper than " + std::to_string(kMaxPropertyListDepth) + " levels");
                return nullptr;
            }
            return c == '{' ? dict(depth + 1) : array(depth + 1);
        }
        if (c == '<')
            return data();
        // Whatever is left is a string, so 42 and true are read as the texts "42" and "true".
        std::string text;
        if (!string(text))
            return nullptr;
        return makeString(text);
    }

    Ref<Value> makeString(const std::string& text)
    {
        Ref<String> s = String::create(text);
        if (!s)
            fail("string is not valid UTF-8");
        return s;
    }

    bool string(std::string& out)
    {
        char c = 0;
        if (!peek(c)) {
            fail("missing string");
            return false;
        }
        // Either kind of quotation mark may open a string; quoted() then looks for the same one to
        // close it.
        if (c == '"' || c == '\'')
            return quoted(c, out);
        const std::size_t start = i_;
        while (i_ < s_.size() && isBareChar(s_[i_]))
            ++i_;
        // Not one bare character: c cannot begin a value. Without this test the result would be an
        // empty string and the place would not move.
        if (i_ == start) {
            // Named so that a message can show it: a control character or a
            // byte of another encoding is no text of its own.
            const auto byte = std::uint8_t(c);
            char name[24];
            if (byte > 0x20 && byte < 0x7F)
                std::snprintf(name, sizeof name, "character '%c'", c);
            else if (byte < 0x80)
                std::snprintf(name, sizeof name, "character U+%04X", unsigned(byte));
            else
                std::snprintf(name, sizeof name, "byte 0x%02X", unsigned(byte));
            fail(std::string("unexpected ") + name);
            return false;
        }
        out.assign(s_.substr(start, i_ - start));
        return true;
    }

    bool quoted(char quote, std::string& out)
    {
        // Passes the opening quotation mark that peek() left unread.
        ++i_;
        while (i_ < s_.size() && s_[i_] != quote) {
            const char c = s_[i_++];
            if (c != '\\') {
                out += c;
                continue;
            }
            // A backslash as the last character of the input; the test after the loop reports the
            // string as unterminated.
            if (i_ >= s_.size())
                break;
            const char e = s_[i_++];
            switch (e) {
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'v': out += '\v'; break;
            case 'U':
            case 'u': {
                std::uint32_t cp = 0;
                int n = 0;
                // Takes one to four hex digits and stops at the first other character, so \U41 is
                // "A" when no hex digit follows.
                while (n < 4 && i_ < s_.size() && std::isxdigit(std::uint8_t(s_[i_]))) {
                    const char h = s_[i_++];
                    // Setting bit 0x20 makes a letter small, so 'B' and 'b' both give 11.
                    cp = cp * 16 + std::uint32_t(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
                    ++n;
                }
                // Each escape must name a character by itself; halves of a surrogate pair are
                // refused, not joined.
                if (n == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) {
                    fail("invalid \\U escape");
                    return false;
                }
                appendUtf8(out, cp);
                break;
            }
            default:
                if (e >= '0' && e <= '7') {
                    std::uint32_t v = std::uint32_t(e - '0');
                    // One digit has been read already, so up to two more are taken.
                    for (int n = 1; n < 3 && i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '7'; ++n)
                        v = v * 8 + std::uint32_t(s_[i_++] - '0');
                    // The number is used as a code point and not as a raw byte: \351 is 0xE9 and
                    // is stored as the two UTF-8 bytes of U+00E9.
                    appendUtf8(out, char32_t(v & 0xFF));
                } else {
                    out += e; // \" \\ \' and any other character stand for themselves
                }
            }
        }
        // The loop also ends when the text runs out, in which case there is no closing mark to
        // step over.
        if (i_ >= s_.size()) {
            fail("unterminated string");
            return false;
        }
        ++i_;
        return true;
    }

    Ref<Value> data()
    {
        ++i_;
        std::vector<std::uint8_t> out;
        // The first digit of a pair while its second is awaited, or -1 when none is. White space
        // may stand anywhere, even within a pair.
        int half = -1;
        while (i_ < s_.size() && s_[i_] != '>') {
            const char c = s_[i_++];
            if (isSpace(c))
                continue;
            if (!std::isxdigit(std::uint8_t(c))) {
                fail("invalid character in data");
                return nullptr;
            }
            const int v = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
            if (half < 0) {
                half = v;
            } else {
                // In "<0a>" half is 0 and v is 10, which gives the byte 0x0A.
                out.push_back(std::uint8_t(half * 16 + v));
                half = -1;
            }
        }
        // An unfinished pair at the '>' is refused, not filled up with a zero.
        if (i_ >= s_.size() || half >= 0) {
            fail(i_ >= s_.size() ? "unterminated data" : "odd number of hex digits in data");
            return nullptr;
        }
        ++i_;
        return Data::create(std::move(out));
    }

    Ref<Value> dict(std::size_t depth)
    {
        ++i_;
        Dictionary::Entries entries;
        for (;;) {
            char c = 0;
            if (!peek(c)) {
                fail("unterminated dictionary");
                return nullptr;
            }
            // Tested at the start of each round, so "{}" and the end after the last ';' take the
            // same way out.
            if (c == '}') {
                ++i_;
                return Dictionary::create(std::move(entries));
            }
            std::string key;
            if (!string(key))
                return nullptr;
            // Besides refusing the key, this check makes sure that showableText() below gets valid
            // UTF-8.
            if (!String::create(key)) {
                fail("key is not valid UTF-8");
                return nullptr;
            }
            if (!peek(c) || c != '=') {
                fail("expected '=' after key \"" + showableText(key) + "\"");
                return nullptr;
            }
            ++i_;
            Ref<Value> v = value(depth);
            if (!v)
                return nullptr;
            if (!peek(c) || c != ';') {
                fail("expected ';' after the value of \"" + showableText(key) + "\"");
                return nullptr;
            }
            ++i_;
            // Replaces an entry of the same key, so the last one counts, as in the XML form.
            entries.insert_or_assign(std::move(key), std::move(v));
        }
    }

    Ref<Value> array(std::size_t depth)
    {
        ++i_;
        std::vector<Ref<Value>> values;
        for (;;) {
            char c = 0;
            if (!peek(c)) {
                fail("unterminated array");
                return nullptr;
            }
            // Also met right after a comma, so a trailing comma as in "(a, )" is accepted and adds
            // no item.
            if (c == ')') {
                ++i_;
                return Array::create(std::move(values));
            }
            Ref<Value> v = value(depth);
            if (!v)
                return nullptr;
            values.push_back(std::move(v));
            if (!peek(c)) {
                fail("unterminated array");
                return nullptr;
            }
            // A ')' is left for the next round to consume; anything else but a comma is an error.
            if (c == ',')
                ++i_;
            else if (c != ')') {
                fail("expected ',' or ')' in array");
                return nullptr;
            }
        }
    }

    // The caller's text, which has to outlive the reader.
    std::string_view s_;
    // The next byte to read.
    std::size_t i_ = 0;
    std::string error_;
    std::size_t values_ = 0;
};

bool looksLikeXml(std::string_view s)
{
    if (s.size() >= 2 && ((std::uint8_t(s[0]) == 0xFF && std::uint8_t(s[1]) == 0xFE) ||
                          (std::uint8_t(s[0]) == 0xFE && std::uint8_t(s[1]) == 0xFF)))
        return true; // UTF-16 text: only the XML form is read in it
    if (s.size() >= 3 && s.substr(0, 3) == "\xEF\xBB\xBF")
        s.remove_prefix(3);
    // Leading white space is passed over for the decision only; the reader later gets the text as
    // it was.
    s = trim(s);
    if (s.size() < 2 || s[0] != '<')
        return false;
    // A declaration, a document type or a comment; the text form has nothing that begins like
    // this.
    if (s[1] == '?' || s[1] == '!')
        return true;
    // "<0a1b>" is data in the text form; "<dict>" is XML.
    for (std::size_t i = 1; i < s.size() && s[i] != '>'; ++i)
        if (!std::isxdigit(std::uint8_t(s[i])) && !isSpace(s[i]))
            return true;
    // Only hex digits and white space up to the '>', or nothing at all as in "<>". In "<dict>" the
    // 'd' could still be data, but the 'i' settles it.
    return false;
}

} // namespace

// ---------------------------------------------------------------------------

std::string Value::description() const
{
    // Empty when the value nests too deep for the text form.
    return writeTextPropertyList(*this);
}

Ref<Value> readXmlPropertyList(std::string_view xml, std::string* error)
{
    return XmlReader(xml).read(error);
}

Ref<Value> readXmlPropertyList(std::span<const std::uint8_t> xml, std::string* error)
{
    return readXmlPropertyList(asText(xml), error);
}

std::string writeXmlPropertyList(const Value& root, std::string* error)
{
    XmlWriter w;
    // The declaration and the <plist> tag are spelled as readPlain() expects them; with another
    // spelling, documents written here would take the slower way through the document tree.
    w.out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
    if (!w.write(root, 0)) {
        if (error)
            *error = w.error;
        // What was written so far is dropped, so a failure never looks like a short document.
        return {};
    }
    w.out += "</plist>\n";
    // A member is not moved out of its object by a plain return, so std::move is what spares the
    // copy.
    return std::move(w.out);
}

Ref<Value> readTextPropertyList(std::string_view text, std::string* error)
{
    return TextReader(text).read(error);
}

std::string writeTextPropertyList(const Value& root)
{
    TextWriter w;
    if (!w.write(root, 0))
        return {};
    return std::move(w.out);
}

Ref<Value> readPropertyList(std::span<const std::uint8_t> data, std::string* error, PropertyListFormat* format)
{
    const std::string_view text = asText(data);
    const bool xml = looksLikeXml(text);
    // Set before the reading starts, so the caller learns the detected form even when the document
    // turns out to be malformed.
    if (format)
        *format = xml ? PropertyListFormat::Xml : PropertyListFormat::Text;
    return xml ? readXmlPropertyList(text, error) : readTextPropertyList(text, error);
}

bool isValidPropertyList(std::span<const std::uint8_t> data)
{
    // Reads the whole document and throws the values away, so it costs as much as reading.
    return readPropertyList(data) != nullptr;
}

Ref<Value> readPropertyListFile(const std::filesystem::path& path, std::string* error)
{
    std::vector<std::uint8_t> bytes;
    // The bound given to readFile() is that of the readers, so a file too large for them is
    // refused before it is loaded.
    if (!readFile(path, bytes, kMaxPropertyListBytes, error))
        return nullptr;
    return readPropertyList(bytes, error);
}

bool readPropertyListFile(const std::filesystem::path& path, PropertyListEvents& events, std::string* error)
{
    // text below only points into this buffer, which therefore has to live until the events have
    // been sent.
    std::vector<std::uint8_t> bytes;
    if (!readFile(path, bytes, kMaxPropertyListBytes, error))
        return false;
    const std::string_view text = asText(bytes);
    if (looksLikeXml(text))
        return XmlReader(text).read(events, error);
    // The text form has no event reader: it is built as a whole and then replayed, so a malformed
    // file sends no events.
    const Ref<Value> v = readTextPropertyList(text, error);
    if (v)
        replay(v, events);
    return bool(v);
}

bool writePropertyListFile(const std::filesystem::path& path, const Value& root, std::string* error)
{
    const std::string xml = writeXmlPropertyList(root, error);
    // A document that was written holds at least its declaration, so an empty text can only mean
    // failure. The file is not touched in that case, and error has its reason from the writer.
    if (xml.empty())
        return false;
    return writeFileAtomically(path, xml, error);
}

} // namespace korvo::core
