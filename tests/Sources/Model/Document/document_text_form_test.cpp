// Documents in the older text form: written as ASCII text, read back (from a
// file or from data) into the same document, and refused with one message when
// they are not a document.

#include "support/DocumentTestSupport.h"

#include "Sources/Model/Document/DocumentTextForm.h"
#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "platform/core/PropertyList.h"
#include "tests/support/units/TestUnits.h"

#include <fstream>

namespace {

namespace core = korvo::core;
using namespace documenttest;

// Takes the text form through reading, saving and refusal. Parsed text goes to
// documentFromTextForm, which must turn leaves back into numbers and booleans yet keep them as
// text under keys that hold names. A session with generators, a send, a patch and a colour is then
// saved both ways, reopened from the text, saved and rendered again, so that files and sound can
// be compared. Damaged text finally goes to loadDataRepresentation, which must raise one alert and
// leave the document empty.
TEST(DocumentTextFormTest, LeavesGetTheirTypesBackExceptUnderTextKeys)
{
    // Quotes do not decide the type: "-12" and "-1e-06" are quoted and must become numbers, while
    // nan is bare and must stay text. 18446744073709551615 is 2^64 - 1, the largest unsigned
    // 64-bit value.
    const auto root = core::readTextPropertyList(R"({
        volume = 0.5; tiny = "-1e-06"; count = 3; negative = "-12"; large = 18446744073709551615; on = true; off = false;
        version = "1.5.2"; nan = nan; word = Drums; empty = "";
        name = 1; "Bus Name" = true; "Track Names" = (1, 2); "Track Identifier" = "AU 0 0";
        nested = ({ value = 7; level = 7; });
        bytes = <0102>;
    })");
    ASSERT_TRUE(root);
    const auto typed = documentFromTextForm(root.get());
    const auto* d = core::valueCast<core::Dictionary>(typed.get());
    ASSERT_TRUE(d);
    struct Case {
        const char* key;
        core::ValueType type;
    };
    for (const Case& c : std::vector<Case>{{"volume", core::ValueType::Number},
                                           {"tiny", core::ValueType::Number},
                                           {"count", core::ValueType::Number},
                                           {"negative", core::ValueType::Number},
                                           {"large", core::ValueType::Number},
                                           {"on", core::ValueType::Boolean},
                                           {"off", core::ValueType::Boolean},
                                           {"version", core::ValueType::String},
                                           {"nan", core::ValueType::String},
                                           {"word", core::ValueType::String},
                                           {"empty", core::ValueType::String},
                                           {"name", core::ValueType::String},
                                           {"Bus Name", core::ValueType::String},
                                           {"Track Identifier", core::ValueType::String},
                                           {"bytes", core::ValueType::Data}}) {
        SCOPED_TRACE(c.key);
        // Stops here when the key is missing, as the next line dereferences the value.
        ASSERT_TRUE(d->get(c.key));
        EXPECT_EQ(d->get(c.key)->type(), c.type);
    }
    // Number covers reals and integers alike, so the type table above cannot tell 0.5 from 3.
    EXPECT_TRUE(d->get<core::Number>("volume")->isReal());
    EXPECT_EQ(d->get<core::Number>("volume")->float64(), 0.5);
    EXPECT_FALSE(d->get<core::Number>("count")->isReal());
    EXPECT_EQ(d->get<core::Number>("negative")->sint64(), -12);
    // Read as unsigned because the value does not fit a signed 64-bit integer.
    EXPECT_EQ(d->get<core::Number>("large")->uint64(), UINT64_MAX);
    // A text key covers the elements of its array too: the bare 1 in (1, 2) stays a string.
    EXPECT_EQ(d->get<core::Array>("Track Names")->get<core::String>(0)->utf8(), "1");
    const auto* nested = d->get<core::Array>("nested")->get<core::Dictionary>(0);
    // Both entries were written as 7 in one dictionary. Only the key makes "value" text and
    // "level" a number, and the rule holds inside an array.
    EXPECT_TRUE(nested->get<core::String>("value"));
    EXPECT_EQ(nested->get<core::Number>("level")->sint64(), 7);
}

// GoogleTest wants one fixture class per suite, so the tests that need a session cannot share the
// suite name of the plain TEST above.
class DocumentTextFormFileTest : public DocumentSession {};

TEST_F(DocumentTextFormFileTest, TheTextFormIsAsciiAndOpensAsTheSameDocument)
{
    auto document = NewDocument();
    auto a = AddGenerator(*document, 0.25f, 0.125f);
    auto b = AddGenerator(*document, 0.5f);
    auto send = document->addSendBusWithNumChannels(2, document->firstMasterBus());
    // The send has to exist before trackSendForBus can look it up for its volume.
    a->inputTrackAtIndex(0)->addSend(*send);
    a->inputTrackAtIndex(0)->trackSendForBus(*send)->setVolume(0.5f);
    // Names that read like numbers or booleans, and text outside ASCII.
    a->setName("1");
    b->setName("Café ♪");
    KRVPatch* patch = document->createPatch();
    patch->setName("true");
    document->setSource(PatchSource(static_cast<Bus*>(b.get())), patch, true);
    document->setActivePatch(patch);
    mColors.manager().setCustomColor(core::Color::calibratedRGB(0.25, 0.5, 0.75), *a);
    // The reference sound, rendered before saving and compared with the reopened document below.
    const auto played = Render(*document);
    ASSERT_TRUE(document->writeToFile(Path("xml.trak")));

    const auto text = document->dataRepresentation();
    // The é and ♪ of the second generator's name must therefore be written in some escaped way.
    for (const std::uint8_t byte : text)
        ASSERT_LT(byte, 0x80);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before Open reads it.
    std::ofstream(Path("text.trak"), std::ios::binary).write(reinterpret_cast<const char*>(text.data()),
                                                              std::streamsize(text.size()));
    document->stopSession();

    auto opened = Open(Path("text.trak"));
    ASSERT_TRUE(opened);
    EXPECT_TRUE(mAlerts.alerts.empty());
    ASSERT_TRUE(opened->writeToFile(Path("again.trak")));
    // Both files come from writeToFile, so a value that lost its type or text on the way through
    // the text form shows as a difference.
    EXPECT_EQ(readText(Path("again.trak")), readText(Path("xml.trak")));
    const auto again = Render(*opened);
    ASSERT_EQ(again.size(), played.size());
    for (std::size_t i = 0; i < played.size(); ++i)
        ASSERT_NEAR(again[i], played[i], 1e-6) << "sample " << i;
    opened->stopSession();

    // Loading the data into a document gives the same document too.
    mDocuments.clear();
    TrackDocument loaded;
    ASSERT_TRUE(loaded.loadDataRepresentation(text));
    EXPECT_EQ(loaded.inputBusCount(), 2);
    EXPECT_EQ(loaded.inputBusAtIndex(1)->name(), "Café ♪");
    // The patch name came back as text, not as a boolean.
    EXPECT_EQ(loaded.data().activePatch()->name(), "true");
}

TEST_F(DocumentTextFormFileTest, DataThatIsNotADocumentIsRefusedWithOneMessage)
{
    auto document = NewDocument();
    AddGenerator(*document, 0.5f);
    const auto data = document->dataRepresentation();
    const std::string text(data.begin(), data.end());
    document->stopSession();
    struct Case {
        const char* name;
        std::string text;
    };
    // The explicit length of 4 keeps the zero byte in the binary case; without it the string would
    // end after two bytes. The last two cases remain well-formed property lists and are wrong only
    // in one value.
    const std::vector<Case> cases = {
        {"empty", ""},
        {"truncated", text.substr(0, text.size() / 2)},
        {"not a dictionary", "(a, b)"},
        {"binary", std::string("\xff\xfe\x00\x01", 4)},
        {"wrong type", replaced(text, "\"Active Patch\" = 0;", "\"Active Patch\" = zero;")},
        {"short identifier", replaced(text, "\"Track Identifier\" = \"AU 0 0\";", "\"Track Identifier\" = \"AU 0\";")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture keeps alerts from round to round, so they are cleared for the count of one
        // to belong to this case.
        mAlerts.alerts.clear();
        TrackDocument loaded;
        EXPECT_FALSE(loaded.loadDataRepresentation(
            std::span(reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size())));
        EXPECT_EQ(mAlerts.alerts.size(), 1u);
        // The last two cases still describe a bus, so a count of 0 shows that nothing is left half
        // loaded.
        EXPECT_EQ(loaded.inputBusCount(), 0);
        EXPECT_FALSE(mDevice->device().isRunning());
    }
}

} // namespace
