/*
 * Drives the property list readers and writers in memory and on disk: the XML form, the brace text
 * form, the detection of which one is given, and whole files. Trees or documents go through a
 * writer or a reader, and the values or the exact text are compared; refused input is told apart
 * by a part of its error message, so wording and positions in messages are tested too.
 * sampleTree() feeds the round trips, and wrap() puts the declaration and the plist element around
 * an XML body. Tests that touch the disk need KORVO_TEST_TMPDIR in the environment.
 */
#include "platform/core/File.h"
#include "platform/core/PropertyList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

using namespace korvo::core;

namespace {

std::string wrap(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

// A tree with every kind of value, nested.
Ref<MutableDictionary> sampleTree()
{
    Ref<MutableDictionary> format = MutableDictionary::create();
    format->set("sample rate", Number::fromFloat64(44100.0));
    format->set("format", Number::fromUInt32(0x6C70636Du)); // 'lpcm'
    format->set("format flags", Number::fromUInt32(41));
    format->set("label", Number::fromUInt32(0xFFFFFFFFu)); // stored as SInt32 -1 by callers
    // Only the top bit is set: the smallest signed 32-bit number, which must still read back as
    // 0x80000000 when asked for unsigned.
    format->set("flag", Number::fromSInt32(std::int32_t(0x80000000u)));

    Ref<MutableArray> coords = MutableArray::create();
    // Numbers that a writer with too few digits would change: 0.1f has no exact binary form,
    // 3.4028235e38f is the largest finite float, and 1/3 needs sixteen digits to come back as the
    // same double.
    coords->append(Number::fromFloat32(0.1f));
    coords->append(Number::fromFloat32(-1.0e-7f));
    coords->append(Number::fromFloat32(3.4028235e38f));
    coords->append(Number::fromFloat64(1.0 / 3.0));

    Ref<MutableDictionary> root = MutableDictionary::create();
    root->set("format", format);
    root->set("coords", coords);
    // Holds markup characters, a character outside ASCII, and U+FFFD, the last one XML allows
    // before the forbidden U+FFFE and U+FFFF. The carriage return survives only if it is written
    // as a character reference, because an XML reader turns a raw "\r\n" into "\n".
    root->set("name", String::create("Strip <1> & \"Main\" \xE2\x99\xAB\r\n\ttab\xEF\xBF\xBD"));
    root->set("empty", String::create(""));
    root->set("spaces", String::create("  padded  "));
    root->set("on", Boolean::create(true));
    root->set("off", Boolean::create(false));
    // Seven bytes make two base64 groups of three and leave one byte over, so the last group needs
    // padding. The zero at the front would end the data at once if it were handled as a C string.
    const std::uint8_t bytes[] = {0, 1, 2, 0xFE, 0xFF, 'a', 'b'};
    root->set("data", Data::create(bytes));
    // A null pointer goes with a length of zero here; the value must come back as empty data, not
    // as a missing key.
    root->set("no data", Data::create(nullptr, 0));
    root->set("when", Date::create(1700000000.0));
    // 365 days before 1970 is 1969-01-01, so the count of seconds is negative.
    root->set("before 1970", Date::create(-86400.0 * 365));
    // -2^40 does not fit in 32 bits, and UINT64_MAX on the next line is past the signed 64-bit
    // range; both must come back whole.
    root->set("big", Number::fromSInt64(-(1ll << 40)));
    root->set("huge", Number::fromUInt64(UINT64_MAX));
    // An empty array and an empty dictionary must each keep their kind, though they have no
    // contents to tell them apart.
    root->set("nested", Array::create({Array::create(), Dictionary::create(), Array::create({Boolean::create(true)})}));
    return root;
}

} // namespace

TEST(PropertyListXml, RoundTripKeepsEveryValue)
{
    Ref<MutableDictionary> tree = sampleTree();
    const std::string xml = writeXmlPropertyList(*tree);
    ASSERT_FALSE(xml.empty());
    std::string error;
    Ref<Value> back = readXmlPropertyList(xml, &error);
    ASSERT_TRUE(back) << error;
    EXPECT_TRUE(equal(*back, *tree)) << back->description();
    EXPECT_FALSE(valueCast<MutableDictionary>(back)); // read-only result

    // Writing is deterministic and stable over a second round.
    EXPECT_EQ(writeXmlPropertyList(*back), xml);

    Ref<Dictionary> d = valueCast<Dictionary>(back);
    Dictionary* format = d->get<Dictionary>("format");
    ASSERT_TRUE(format);
    // One stored number answers both ways: 32 set bits are -1 as signed and 4294967295 as
    // unsigned.
    EXPECT_EQ(format->get<Number>("label")->sint32(), -1);
    EXPECT_EQ(format->get<Number>("label")->uint32(), 0xFFFFFFFFu);
    EXPECT_EQ(format->get<Number>("flag")->uint32(), 0x80000000u);
    EXPECT_EQ(format->get<Number>("format")->uint32(), 0x6C70636Du);
    EXPECT_EQ(d->get<String>("name")->utf8(), "Strip <1> & \"Main\" \xE2\x99\xAB\r\n\ttab\xEF\xBF\xBD");
    EXPECT_EQ(d->get<String>("spaces")->utf8(), "  padded  ");
    EXPECT_EQ(d->get<Number>("huge")->uint64(), UINT64_MAX);

    // Float32 values come back bit-exact as Float32.
    Array* coords = d->get<Array>("coords");
    ASSERT_TRUE(coords);
    const float expected[] = {0.1f, -1.0e-7f, 3.4028235e38f};
    for (std::size_t i = 0; i < 3; ++i) {
        const float got = coords->get<Number>(i)->float32();
        // Comparing the bytes asks for the very same bits, where == would also take -0 for 0.
        EXPECT_EQ(std::memcmp(&got, &expected[i], sizeof got), 0) << i;
    }
    EXPECT_EQ(coords->get<Number>(3)->float64(), 1.0 / 3.0);
}

TEST(PropertyListXml, WritesTheExpectedText)
{
    Ref<MutableDictionary> d = MutableDictionary::create();
    // The keys are set with "b" before "a" but expected in sorted order, so the text does not
    // depend on the order of insertion.
    d->set("b", Number::fromSInt32(-1));
    d->set("a", Array::create({Number::fromFloat64(0.5), Number::fromFloat64(2), Boolean::create(false)}));
    d->set("c", Data::create("hello", 5));
    d->set("d", Date::create(0));
    d->set("e", Dictionary::create());
    // A whole real is written as "2" without a point, and only its <real> element keeps it from
    // reading back as an integer. "hello" is five bytes, so its base64 text is eight characters
    // with one pad. The base64 line has the same indent as its element, and an empty dictionary is
    // a single tag.
    EXPECT_EQ(writeXmlPropertyList(*d), wrap("<dict>\n"
                                             "\t<key>a</key>\n"
                                             "\t<array>\n"
                                             "\t\t<real>0.5</real>\n"
                                             "\t\t<real>2</real>\n"
                                             "\t\t<false/>\n"
                                             "\t</array>\n"
                                             "\t<key>b</key>\n"
                                             "\t<integer>-1</integer>\n"
                                             "\t<key>c</key>\n"
                                             "\t<data>\n"
                                             "\taGVsbG8=\n"
                                             "\t</data>\n"
                                             "\t<key>d</key>\n"
                                             "\t<date>1970-01-01T00:00:00Z</date>\n"
                                             "\t<key>e</key>\n"
                                             "\t<dict/>\n"
                                             "</dict>"));
}

TEST(PropertyListXml, ReadsWhatOtherWritersProduce)
{
    // A document with a reference to an external document type (never loaded),
    // comments, CDATA, character references, bare top-level value forms.
    const std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<!DOCTYPE plist PUBLIC \"-//Example//DTD PLIST 1.0//EN\" \"http://example.invalid/p.dtd\">\n"
                            "<plist version=\"1.0\"><dict>\n"
                            "  <!-- a comment -->\n"
                            "  <key>label</key><integer> 4294967295 </integer>\n"
                            "  <key>flags</key><integer>2147483653</integer>\n"
                            "  <key>neg</key><integer>-9223372036854775808</integer>\n"
                            "  <key>gain</key><real>-6.0E0</real>\n"
                            "  <key>inf</key><real>-infinity</real>\n"
                            "  <key>text</key><string>a&lt;b&gt;&amp;&quot;&apos;&#233;&#x1D11E;<![CDATA[<raw>&amp;]]></string>\n"
                            "  <key>blob</key><data>\n AAEC\n /w==\n</data>\n"
                            "  <key>when</key><date>2001-01-01T00:00:00Z</date>\n"
                            "  <key>dup</key><string>first</string><key>dup</key><string>second</string>\n"
                            "</dict></plist>";
    std::string error;
    Ref<Dictionary> d = valueCast<Dictionary>(readXmlPropertyList(doc, &error));
    ASSERT_TRUE(d) << error;
    // 4294967295 is past the signed 32-bit range; its low 32 bits are all set, which reads as -1.
    EXPECT_EQ(d->get<Number>("label")->sint32(), -1);
    EXPECT_EQ(d->get<Number>("flags")->uint32(), 0x80000005u); // low 32 bits
    EXPECT_EQ(d->get<Number>("flags")->sint64(), 2147483653);
    // The smallest 64-bit number has no positive counterpart in the signed type, so a reader
    // cannot take its digits as a signed number and then negate them.
    EXPECT_EQ(d->get<Number>("neg")->sint64(), INT64_MIN);
    EXPECT_EQ(d->get<Number>("gain")->float32(), -6.0f);
    // The number was read from a <real>, and is converted when an integer is asked for.
    EXPECT_EQ(d->get<Number>("gain")->sint32(), -6);
    EXPECT_TRUE(std::isinf(d->get<Number>("inf")->float64()));
    // References in plain text are decoded: &#233; becomes the bytes C3 A9 and &#x1D11E; the four
    // bytes F0 9D 84 9E. Inside CDATA nothing is decoded, so "&amp;" there stays as five
    // characters and "<raw>" does not open an element.
    EXPECT_EQ(d->get<String>("text")->utf8(), "a<b>&\"'\xC3\xA9\xF0\x9D\x84\x9E<raw>&amp;");
    const auto blob = d->get<Data>("blob")->bytes();
    // White space between base64 groups is skipped: "AAEC" gives 0, 1, 2, and "/w==" gives the
    // single byte 0xFF.
    EXPECT_EQ(std::vector<std::uint8_t>(blob.begin(), blob.end()), (std::vector<std::uint8_t>{0, 1, 2, 0xFF}));
    // From 1970 to 2001 there are 31 years with 8 leap days, 11323 days in all; times 86400 that
    // is 978307200.
    EXPECT_EQ(d->get<Date>("when")->secondsSinceEpoch(), 978307200.0);
    // A repeated key is no error: the last value wins.
    EXPECT_EQ(d->get<String>("dup")->utf8(), "second");

    // A bare value without the plist element, and a UTF-16 document.
    Ref<Number> n = valueCast<Number>(readXmlPropertyList("<integer>12</integer>"));
    ASSERT_TRUE(n);
    EXPECT_EQ(n->sint32(), 12);
    // The leading U+FEFF tells the reader the byte order, which is that of the machine running the
    // test. The span passed below leaves out the terminating zero unit, which would otherwise
    // count as a character after the root.
    const char16_t utf16[] = u"\xFEFF<plist><string>\u00e9</string></plist>";
    Ref<String> s = valueCast<String>(readXmlPropertyList(
        std::span(reinterpret_cast<const std::uint8_t*>(utf16), sizeof utf16 - sizeof(char16_t))));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->utf8(), "\xC3\xA9");
}

TEST(PropertyListXml, PlainDocumentsReadAsTheGeneralReaderReadsThem)
{
    // Documents of the plain form (what the writer makes) are read straight
    // from their text; a comment after the root sends the same document
    // through the general reader. Both must give the same value, or both
    // refuse the document with the same message.
    const std::string written = writeXmlPropertyList(*sampleTree());
    ASSERT_FALSE(written.empty());
    // Order matters at the front: entries 6 (the Latin-1 document) and 7 (the one with "\r\n") are
    // read again by index after the loop, so new cases belong behind them.
    const std::string cases[] = {
        written,
        wrap("<dict><key>a&amp;b</key><string>&lt;&#233;&#x1D11E;&gt;</string><key>dup</key><true/>"
             "<key>dup</key><false/></dict>"),
        wrap("<array><string>  \t </string><string/><string></string><dict/><array></array><data/>"
             "<integer> 12 </integer><integer>-9223372036854775808</integer><real>-infinity</real>"
             "<real>1e400</real><date>2001-01-01T00:00:00Z</date><data>AAEC /w==</data></array>"),
        "<!DOCTYPE plist PUBLIC \"-//Example//DTD a>b//EN\" 'p.dtd'>\n<plist><true/></plist>",
        "<integer>7</integer>",
        "  <plist>\n<string>no declaration</string>\n</plist>\n\n",
        // Read differently by a plain reading: the encoding, carriage returns.
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist><string>caf\xE9</string></plist>",
        wrap("<string>a\r\nb</string>"),
        // Refused, whichever way they are read.
        wrap("<true>yes</true>"),
        wrap("<true/>") + "junk",
        "<plist><true/>",
        "<plist><dict><key>a</key>",
        wrap("<dict><key>a</key></dict>"),
        wrap("<dict><string>a</string></dict>"),
        wrap("<dict><key>\xC3(</key><true/></dict>"),
        wrap("<string>&nbsp;</string>"),
        wrap("<string>a<b/></string>"),
        wrap("<string>&#1;</string>"),
        wrap("<integer>12x</integer>"),
        wrap("<data>AB$C</data>"),
        wrap("<float>1</float>"),
        wrap("<true/><false/>"),
        "<!DOCTYPE plist [ <!ENTITY e \"x\"> ]><plist><string>&e;</string></plist>",
        "<!DOCTYPE plist \"a><true/>",
        "<plist version=\"1.0\"/>",
        // A tag or declaration spelt otherwise than writers make them.
        "<plist ~ersion=\"1.0\"><true/></plist>",
        "<?xml ~ersion=\"1.0\"?><plist><true/></plist>",
    };
    for (const std::string& doc : cases) {
        std::string plainError, generalError;
        const Ref<Value> plain = readXmlPropertyList(doc, &plainError);
        // Text after the root is refused but a comment is allowed there, so the addition changes
        // the way the document is read without changing its value.
        const Ref<Value> general = readXmlPropertyList(doc + "<!-- read in general -->", &generalError);
        // An assertion, because the branches below need both results to be present or both to be
        // null. It prints both messages, since either reading may be the one that failed.
        ASSERT_EQ(bool(plain), bool(general)) << doc << "\n" << plainError << generalError;
        if (plain) {
            // The two values are compared by their written text, which also shows any difference
            // in the diagnostic output.
            EXPECT_EQ(writeXmlPropertyList(*plain), writeXmlPropertyList(*general)) << doc;
        } else { // the same message (the comment moves the end of a truncated document)
            // Cuts the position off: a message with "column 5: x" is compared as ": x". A message
            // that lacks "column" or the colon after it would make substr throw, so a refusal
            // without a position fails here too.
            const auto what = [](const std::string& e) { return e.substr(e.find(':', e.find("column"))); };
            EXPECT_EQ(what(plainError), what(generalError)) << doc;
        }
    }
    const Ref<Value> latin = readXmlPropertyList(cases[6]);
    ASSERT_TRUE(latin);
    // The single byte E9 is U+00E9 in ISO-8859-1. Copied through unchanged it would not be valid
    // UTF-8, so the declared encoding has to be honoured.
    EXPECT_EQ(valueCast<String>(latin.get())->utf8(), "caf\xC3\xA9");
    const Ref<Value> crlf = readXmlPropertyList(cases[7]);
    ASSERT_TRUE(crlf);
    // XML makes a raw "\r\n" a single line feed before the text is used; a reading straight from
    // the source bytes must do the same.
    EXPECT_EQ(valueCast<String>(crlf.get())->utf8(), "a\nb");
}

TEST(PropertyListXml, ControlCharactersAreFoundWhereverTheyAre)
{
    // Every character below U+0020, at every place within a group of eight
    // bytes and beside allowed ones: refused, at its column, unless it is a
    // tab, line feed or carriage return.
    for (int c = 0; c < 0x20; ++c) {
        // Sixteen starting places put the character at each position of an eight-byte group twice,
        // so the tab before it and the line feed after it also fall on both sides of a group's
        // edge.
        for (std::size_t pad = 0; pad < 16; ++pad) {
            // The character is added as a char and not as part of a C string, so that c = 0 really
            // puts a NUL into the document instead of ending it.
            const std::string text = std::string(pad, 'a') + "\t" + char(c) + "\n";
            const std::string doc = "<string>" + text + "</string>";
            std::string error;
            const Ref<Value> v = readXmlPropertyList(doc, &error);
            if (c == '\t' || c == '\n' || c == '\r') {
                EXPECT_TRUE(v) << c << " " << pad << ": " << error;
                continue;
            }
            EXPECT_FALSE(v) << c << " " << pad;
            // Columns count from 1. "<string>" takes 8, then come the padding and the tab, so the
            // character is at 8 + pad + 2: with no padding, column 10. The tab counts as one
            // column.
            const std::string where = "column " + std::to_string(8 + pad + 2) + ": ";
            EXPECT_NE(error.find(where), std::string::npos) << c << " " << pad << ": " << error;
        }
    }
}

TEST(PropertyListXml, RefusesMalformedAndUnsafeDocuments)
{
    struct Case {
        const char* what;
        std::string doc;
        const char* message; // part of the error text
    };
    // Many cases sit just past a limit: 18446744073709551616 is 2^64, -9223372036854775809 is one
    // below the smallest signed 64-bit number, and February 30 has the right form but does not
    // exist. In "QUJD R" the first group is complete and the lone digit holds 6 bits, too few for
    // a byte. The UTF-16 case gives its length, 18 bytes for 9 characters, because its NUL bytes
    // would otherwise end the string at the first character.
    const Case cases[] = {
        {"unclosed element", wrap("<dict><key>a</key><string>x</dict>"), "line 3"},
        {"not XML at all", "<plist><dict>", "malformed XML"},
        {"empty input", "", "no root element"},
        {"text after the root", wrap("<true/>") + "junk", "text outside the root"},
        // A markup left open at the very end after text once read as if it were not there.
        {"unfinished markup at the end after space", wrap("<true/>") + "\n<", "malformed XML"},
        {"unfinished markup at the end after text", "<dict></dict>\n\t<", "malformed XML"},
        {"unfinished markup at the end, UTF-16", std::string("<\0t\0r\0u\0e\0/\0>\0\n\0<\0", 18), "malformed XML"},
        {"two roots", "<plist><true/></plist><plist><true/></plist>", "more than one root"},
        {"unknown element", wrap("<dict><key>a</key><float>1</float></dict>"), "<float>"},
        {"key without value", wrap("<dict><key>a</key></dict>"), "without a value"},
        {"value without key", wrap("<dict><string>a</string></dict>"), "expected <key>"},
        {"text in dict", wrap("<dict>stray<key>a</key><true/></dict>"), "unexpected text"},
        {"element in string", wrap("<string>a<b/></string>"), "unexpected <b>"},
        {"bad integer", wrap("<integer>12x</integer>"), "<integer>"},
        {"empty integer", wrap("<integer></integer>"), "<integer>"},
        {"integer past 64 bits", wrap("<integer>18446744073709551616</integer>"), "out of range"},
        {"negative past 64 bits", wrap("<integer>-9223372036854775809</integer>"), "out of range"},
        {"bad real", wrap("<real>1.5.2</real>"), "<real>"},
        {"bad base64", wrap("<data>AB$C</data>"), "base64"},
        {"bad date", wrap("<date>2024-02-30T00:00:00Z</date>"), "<date>"},
        {"text in true", wrap("<true>yes</true>"), "must be empty"},
        {"two values", wrap("<true/><false/>"), "more than one value"},
        {"empty plist", wrap(""), "empty <plist>"},
        {"invalid UTF-8", wrap("<string>\xC3(</string>"), "UTF-8"},
        {"undefined entity", wrap("<string>&nbsp;</string>"), "undefined entity"},
        {"bad character reference", wrap("<string>&#xD800;</string>"), "character reference"},
        {"external entity",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [ <!ENTITY xxe SYSTEM \"file:///etc/passwd\"> ]>\n"
         "<plist><string>&xxe;</string></plist>",
         "document type"},
        {"entity expansion",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [ <!ENTITY lol \"lol\"> <!ENTITY lol2 \"&lol;&lol;&lol;\"> ]>\n"
         "<plist><string>&lol2;</string></plist>",
         "document type"},
        {"internal subset without entities", "<!DOCTYPE plist [ <!ELEMENT plist ANY> ]><plist><true/></plist>",
         "document type"},
        // What a conforming XML 1.0 reader refuses, we refuse too.
        {"raw control character", wrap("<string>a\x01</string>"), "U+0001 is not allowed"},
        {"raw control character in a name", wrap("<dict><key>a</key><true\x02/></dict>"), "U+0002"},
        {"control character reference", wrap("<string>&#1;</string>"), "U+0001"},
        {"NUL character reference", wrap("<string>&#0;</string>"), "U+0000"},
        {"control character in a key", wrap("<dict><key>&#x1F;</key><true/></dict>"), "U+001F"},
        {"U+FFFE raw", wrap("<string>\xEF\xBF\xBE</string>"), "U+FFFE"},
        {"U+FFFF referenced", wrap("<string>&#xFFFF;</string>"), "U+FFFF"},
        {"year 0", wrap("<date>0000-01-01T00:00:00Z</date>"), "<date>"},
        {"negative year", wrap("<date>-001-01-01T00:00:00Z</date>"), "<date>"},
        {"second 60", wrap("<date>2016-12-31T23:59:60Z</date>"), "<date>"},
        {"space in a field", wrap("<date>2024-05-01T 1:00:00Z</date>"), "<date>"},
        {"sign in a field", wrap("<date>2024-+5-01T01:00:00Z</date>"), "<date>"},
        {"base64 with a dangling digit", wrap("<data>QUJD R</data>"), "base64"},
        {"base64 with padding short of a group", wrap("<data>QQ=</data>"), "base64"},
        {"base64 with three pads", wrap("<data>Q===</data>"), "base64"},
    };
    // The message is checked as well as the refusal, because a document refused for some other
    // reason would hide that the rule under test no longer works.
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(readXmlPropertyList(c.doc, &error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
        // Each refusal has to give a line, even for empty input, where there is no text to point
        // at.
        EXPECT_NE(error.find("line "), std::string::npos) << c.what << ": " << error;
    }
}

TEST(PropertyListXml, SizeAndValueCountAreLimited)
{
    std::string error;
    // The text alone fills the bound, so the tags around it are what takes the document over.
    std::string big = wrap("<string>" + std::string(kMaxPropertyListBytes, 'a') + "</string>");
    EXPECT_FALSE(readXmlPropertyList(big, &error));
    EXPECT_NE(error.find("larger than 64 MiB"), std::string::npos) << error;
    // One byte past the bound, and nothing but spaces. Without the size check this would still be
    // refused, for holding no value, so the message is what proves that the bound was applied.
    big = std::string(kMaxPropertyListBytes + 1, ' ');
    error.clear();
    EXPECT_FALSE(readTextPropertyList(big, &error));
    EXPECT_NE(error.find("larger than 64 MiB"), std::string::npos) << error;
    // clear() alone keeps the capacity; asking to shrink lets the 64 MiB go before the next large
    // strings are built.
    big.clear();
    big.shrink_to_fit();

    std::string many = "<array>";
    // The outer array is a value too, so this makes one more than allowed. At 8 bytes for each
    // "<array/>" the document is about 16 MiB, well under the size bound, so that only the count
    // can refuse it.
    for (std::size_t i = 0; i < kMaxPropertyListValues; ++i)
        many += "<array/>";
    many += "</array>";
    error.clear();
    EXPECT_FALSE(readXmlPropertyList(wrap(many), &error));
    EXPECT_NE(error.find("more than 2097152 values"), std::string::npos) << error;
    std::string manyText = "(";
    // Both forms have the same limit on values. Three bytes for each empty array come to about 6
    // MiB, again far from the size bound.
    for (std::size_t i = 0; i < kMaxPropertyListValues; ++i)
        manyText += "(),";
    manyText += ")";
    error.clear();
    EXPECT_FALSE(readTextPropertyList(manyText, &error));
    EXPECT_NE(error.find("more than 2097152 values"), std::string::npos) << error;
}

TEST(PropertyListXml, NeverWritesWhatAConformingReaderRefuses)
{
    // Characters XML cannot hold in any form: the writer refuses the tree with
    // one message instead of writing a file nobody else can read.
    for (const char* bad : {"tab\x01", "\x1F", "\xEF\xBF\xBE", "\xEF\xBF\xBF"}) {
        Ref<MutableDictionary> d = MutableDictionary::create();
        d->set("name", String::create(bad));
        std::string error;
        // An empty result means failure; even an empty collection is written as a tag, so it
        // cannot be mistaken for a document.
        EXPECT_EQ(writeXmlPropertyList(*d, &error), "") << bad;
        EXPECT_NE(error.find("which XML cannot hold"), std::string::npos) << error;
        // The forbidden character is spelt as <U+0001> in the message, so the message itself stays
        // printable.
        if (std::string_view(bad) == "tab\x01") { // the message shows which text it is
            EXPECT_NE(error.find("\"tab<U+0001>\" holds U+0001"), std::string::npos) << error;
        }
        Ref<MutableDictionary> k = MutableDictionary::create();
        k->set(bad, Boolean::create(true));
        EXPECT_EQ(writeXmlPropertyList(*k), "") << bad;
        error.clear();
        // KORVO_TEST_TMPDIR has to be set: std::getenv returns null for a name that is not, and no
        // path can be made from null.
        const auto file = std::filesystem::path(std::getenv("KORVO_TEST_TMPDIR")) / "refused.plist";
        EXPECT_FALSE(writePropertyListFile(file, *d, &error));
        // A refused tree must not leave an empty or partial file under the final name.
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_NE(error.find("which XML cannot hold"), std::string::npos) << error;
    }
    // Tab, line feed and carriage return are characters XML holds; they come back.
    Ref<Value> s = String::create("a\tb\nc\r\nd");
    std::string error;
    Ref<Value> back = readXmlPropertyList(writeXmlPropertyList(*s), &error);
    ASSERT_TRUE(back) << error;
    EXPECT_TRUE(equal(*back, *s));
}

TEST(PropertyListXml, NestingDepthIsLimited)
{
    // Builds depth collections inside each other, arrays at even levels and dictionaries at odd
    // ones, so both kinds count towards the limit. For depth 2 the body is
    // <array><dict><key>k</key><true/></dict></array>.
    const auto nested = [](std::size_t depth) {
        std::string s;
        for (std::size_t i = 0; i < depth; ++i)
            s += i % 2 ? "<dict><key>k</key>" : "<array>";
        s += "<true/>";
        // The tags close in the reverse order. The index is unsigned, so it is tested and lowered
        // in one step; a test for i >= 0 would never end the loop.
        for (std::size_t i = depth; i-- > 0;)
            s += i % 2 ? "</dict>" : "</array>";
        return wrap(s);
    };
    std::string error;
    // Exactly at the limit is still accepted. The <true/> in the middle is a leaf and does not
    // count as a level.
    Ref<Value> deepest = readXmlPropertyList(nested(kMaxPropertyListDepth), &error);
    ASSERT_TRUE(deepest) << error;
    // Reader and writer have to agree on the limit: what was read at full depth can be saved
    // again.
    EXPECT_FALSE(writeXmlPropertyList(*deepest).empty());
    EXPECT_FALSE(readXmlPropertyList(nested(kMaxPropertyListDepth + 1), &error));
    EXPECT_NE(error.find("nesting deeper"), std::string::npos) << error;
    EXPECT_FALSE(readXmlPropertyList(nested(100000), &error)); // no stack exhaustion

    // The writer refuses what the reader would refuse, including a collection
    // that holds itself.
    Ref<MutableArray> tooDeep = MutableArray::create();
    Ref<MutableArray> inner = tooDeep;
    // tooDeep is itself the first level, so counting starts at 1 and the chain ends up
    // kMaxPropertyListDepth + 1 arrays deep, one too many.
    for (std::size_t i = 1; i < kMaxPropertyListDepth + 1; ++i) {
        Ref<MutableArray> next = MutableArray::create();
        inner->append(next);
        inner = next;
    }
    EXPECT_EQ(writeXmlPropertyList(*tooDeep), "");
    EXPECT_EQ(writeTextPropertyList(*tooDeep), "");
    Ref<MutableArray> loop = MutableArray::create();
    // There is no end to reach by following this array, so the writer has to stop by itself and
    // return the empty string.
    loop->append(loop);
    EXPECT_EQ(writeXmlPropertyList(*loop), "");
    loop->clear(); // break the cycle so that it is freed
}

TEST(PropertyListText, ReadsAndWritesTheBraceForm)
{
    // Has a line comment before the value and a block comment inside it. In the quoted string
    // \U00e9 is a character given by four hex digits and \101 one given in octal, 65, which is
    // "A". The data mixes upper and lower case digits and a space.
    const std::string text = "// settings\n"
                             "{\n"
                             "    name = \"Main \\\"mix\\\"\\n\\U00e9\\101\";\n"
                             "    /* block */ list = (one, \"two words\", <0a0B 0c>, (), {});\n"
                             "    path = /usr/local/share;\n"
                             "}\n";
    std::string error;
    Ref<Dictionary> d = valueCast<Dictionary>(readTextPropertyList(text, &error));
    ASSERT_TRUE(d) << error;
    // The literal is split before "A" because a hex escape takes in all hex digits that follow:
    // "\xA9A" would be one number too large for a char.
    EXPECT_EQ(d->get<String>("name")->utf8(), "Main \"mix\"\n\xC3\xA9" "A");
    EXPECT_EQ(d->get<String>("path")->utf8(), "/usr/local/share");
    Array* list = d->get<Array>("list");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->count(), 5u);
    EXPECT_EQ(list->get<String>(1)->utf8(), "two words");
    EXPECT_EQ(list->get<Data>(2)->size(), 3u);

    // Written form, and its round trip.
    const std::string written = writeTextPropertyList(*d);
    // Keys are sorted here too, and quotes appear only where needed: "one" and the path go without
    // them, "two words" does not. The line feed is written as an escape but the accented letter as
    // plain UTF-8, and no line feed follows the last brace.
    EXPECT_EQ(written, "{\n"
                       "    list = (\n"
                       "        one,\n"
                       "        \"two words\",\n"
                       "        <0a0b0c>,\n"
                       "        (),\n"
                       "        {}\n"
                       "    );\n"
                       "    name = \"Main \\\"mix\\\"\\n\xC3\xA9" "A\";\n"
                       "    path = /usr/local/share;\n"
                       "}");
    Ref<Value> back = readTextPropertyList(written, &error);
    ASSERT_TRUE(back) << error;
    EXPECT_TRUE(equal(*back, *d));

    // Leaves without a text form are written as text.
    Ref<MutableDictionary> m = MutableDictionary::create();
    // Numbers and booleans come out as bare words such as 0.25 and true, with nothing in the text
    // to mark their type.
    m->set("n", Number::fromFloat32(0.25f));
    m->set("b", Boolean::create(true));
    EXPECT_EQ(m->description(), "{\n    b = true;\n    n = 0.25;\n}");

    // A string that starts like a comment is quoted, so that it is not lost.
    Ref<MutableDictionary> comments = MutableDictionary::create();
    comments->set("//key", String::create("//value"));
    comments->set("k", Array::create({String::create("/*x*/"), String::create("/path")}));
    const std::string commentText = writeTextPropertyList(*comments);
    EXPECT_NE(commentText.find("\"//value\""), std::string::npos) << commentText;
    EXPECT_NE(commentText.find("/path"), std::string::npos) << commentText;
    back = readTextPropertyList(commentText, &error);
    ASSERT_TRUE(back) << error << commentText;
    EXPECT_TRUE(equal(*back, *comments)) << commentText;

    // Among these are a missing semicolon, a missing comma, a byte with only one hex digit, text
    // after the value, a comment that never closes, a comma with no value before it, and no value
    // at all.
    for (const char* bad : {"{ a = b }", "( a b )", "\"open", "<0a1>", "{ a = b; } extra", "/* open", "(,)", ""}) {
        error.clear();
        EXPECT_FALSE(readTextPropertyList(bad, &error)) << bad;
        EXPECT_NE(error.find("line "), std::string::npos) << bad;
    }
}

TEST(PropertyListAnyForm, DetectsTheFormAndValidity)
{
    struct Case {
        std::string data;
        bool valid;
        PropertyListFormat format;
    };
    // A leading "<" does not settle the form: "<0a1b>" is data in the text form. A byte order mark
    // and spaces may come before the XML. Data that does not look like XML counts as text, which
    // is why the "bplist00" bytes are reported as text and invalid.
    const Case cases[] = {
        {wrap("<dict/>"), true, PropertyListFormat::Xml},
        {"\xEF\xBB\xBF  <plist><true/></plist>", true, PropertyListFormat::Xml},
        {"<0a1b>", true, PropertyListFormat::Text},
        {"{ a = (1, 2); }", true, PropertyListFormat::Text},
        {"<dict><key>a</key></dict>", false, PropertyListFormat::Xml},
        {"bplist00\x01\x02", false, PropertyListFormat::Text},
        {"{ a = ", false, PropertyListFormat::Text},
    };
    for (const auto& c : cases) {
        const std::span bytes(reinterpret_cast<const std::uint8_t*>(c.data.data()), c.data.size());
        PropertyListFormat format{};
        EXPECT_EQ(readPropertyList(bytes, nullptr, &format) != nullptr, c.valid) << c.data;
        // The form is checked for invalid data as well: the reader must report which form it took
        // the data for even when it returns null.
        EXPECT_EQ(format, c.format) << c.data;
        // The validity check has to agree with the reader in each case, so callers may use it
        // without reading the value.
        EXPECT_EQ(isValidPropertyList(bytes), c.valid) << c.data;
    }
}

TEST(PropertyListFile, WritesAtomicallyAndReadsBack)
{
    const std::filesystem::path dir = std::filesystem::path(std::getenv("KORVO_TEST_TMPDIR")) / "plist-files";
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / "Strip 1.austrip";

    Ref<MutableDictionary> tree = sampleTree();
    std::string error;
    ASSERT_TRUE(writePropertyListFile(file, *tree, &error)) << error;
    Ref<Value> back = readPropertyListFile(file, &error);
    ASSERT_TRUE(back) << error;
    EXPECT_TRUE(equal(*back, *tree));

    // Replacing leaves exactly one file and no temporary behind; permissions follow the umask.
    tree->set("name", String::create("second"));
    ASSERT_TRUE(writePropertyListFile(file, *tree, &error)) << error;
    // Counts the entries of the folder; a temporary file left behind by either save would make it
    // 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
    Ref<Dictionary> d = valueCast<Dictionary>(readPropertyListFile(file));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->get<String>("name")->utf8(), "second");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask can only be read by setting a new one, so it is set to 0 and put back at once. It
    // belongs to the whole process: a file created by another thread in between would get wider
    // permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // A new file asks for 0666 and the mask takes bits away: with a mask of 022 the result is
    // 0644. The second save must not have changed that.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

    // Failures report a reason and leave the old file alone.
    EXPECT_FALSE(writePropertyListFile(dir / "missing folder" / "x.plist", *tree, &error));
    EXPECT_NE(error.find("missing folder"), std::string::npos) << error;
    EXPECT_FALSE(readPropertyListFile(dir / "absent.plist", &error));
    EXPECT_NE(error.find("absent.plist"), std::string::npos) << error;
    // Written as raw text, because the property list writer takes a tree and could not produce an
    // unfinished document.
    ASSERT_TRUE(writeFileAtomically(dir / "broken.plist", std::string_view("<plist><dict>"), &error)) << error;
    EXPECT_FALSE(readPropertyListFile(dir / "broken.plist", &error));
    EXPECT_NE(error.find("malformed XML"), std::string::npos) << error;
    EXPECT_FALSE(readPropertyListFile(dir, &error)); // a folder
    std::vector<std::uint8_t> bytes;
    // The failures above used other paths, so the file still holds the second tree. Reading its
    // bytes with the same bound as the property list reader shows that the saved text is valid by
    // itself.
    ASSERT_TRUE(readFile(file, bytes, kMaxPropertyListBytes));
    EXPECT_TRUE(isValidPropertyList(bytes));
    std::filesystem::remove_all(dir);
}
