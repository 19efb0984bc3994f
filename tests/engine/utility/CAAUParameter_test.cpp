/*
 * Checks how CAAUParameter describes, formats, parses and sets a unit's parameters, and how
 * AUParamInfo selects and groups them. ParameterUnit supplies the cases: its global scope has one
 * parameter for each kind of unit or flag, its input scope four parameters that differ in access
 * and clump. The tests build the wrappers straight on the unit and compare against tables. The
 * last test also needs the main run loop, since its listener is called from there.
 */
#include "engine/utility/CAAUParameter.h"
#include "platform/app/RunLoop.h"
#include "platform/audiounit/ParameterListener.h"
#include "support/CAAudioUnitTestUnits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using korvo::fourcc;
using korvo::au::ParameterDef;
using korvo::au::Scope;
namespace units = korvo::au::parameterUnit;

namespace {

// The ids run from 1 to 14 and are used in the global scope; the selection cases in the input
// scope use 20 to 23.
enum : AudioUnitParameterID {
    kPercent = 1,
    kBoolean,
    kRate,
    kHertz,
    kIndexedPlain,
    kIndexedNamed,
    kIndexedFromOne,
    kCents,
    kUnitRange,
    kHighResolution,
    kCustom,
    kOwnText,
    kHandedOver,
    kMidiNote,
};

ParameterDef def(const char* name, std::uint32_t unit, float minimum, float maximum,
                 std::vector<std::string> strings = {})
{
    ParameterDef d;
    d.name = name;
    d.unit = unit;
    d.minValue = minimum;
    d.maxValue = maximum;
    // The default equals the minimum. The parsing test depends on it: text that is no number gives
    // 20 for Cutoff, whose range starts at 20.
    d.defaultValue = minimum;
    d.valueStrings = std::move(strings);
    return d;
}

// A unit with one parameter of each kind in the global scope, and the selection
// cases in the input scope.
class ParameterUnit : public cautl::TestUnit {
public:
    ParameterUnit() : TestUnit({fourcc("aufx"), fourcc("parm"), cautl::kManufacturer}, {})
    {
        addParameter(kPercent, Scope::global, def("Mix", units::percent, 0, 100));
        addParameter(kBoolean, Scope::global, def("On", units::boolean, 0, 1));
        addParameter(kRate, Scope::global, def("Rate", units::rate, 0, 10));
        addParameter(kHertz, Scope::global, def("Cutoff", units::hertz, 20, 20000));
        addParameter(kIndexedPlain, Scope::global, def("Mode", units::indexed, 0, 3));
        addParameter(kIndexedNamed, Scope::global, def("Level", units::indexed, 0, 2, {"Off", "Low", "High"}));
        // The range starts at 1 while the names are stored from index 0, which shows whether the
        // minimum is subtracted when a name is looked up.
        addParameter(kIndexedFromOne, Scope::global, def("Count", units::indexed, 1, 3, {"One", "Two", "Three"}));
        addParameter(kCents, Scope::global, def("Detune", units::cents, -1200, 1200));
        addParameter(kUnitRange, Scope::global, def("Amount", units::generic, 0, 1));
        ParameterDef fine = def("Fine", units::generic, 0, 1000);
        fine.flags = korvo::au::parameterFlags::isHighResolution;
        addParameter(kHighResolution, Scope::global, fine);
        // The name "Count" is used by two parameters on purpose of the lookup by id; this one
        // differs by its unit name, which becomes the tag.
        ParameterDef custom = def("Count", units::customUnit, 0, 10);
        custom.unitName = "Widgets";
        addParameter(kCustom, Scope::global, custom);
        ParameterDef own = def("Shape", units::generic, 0, 2);
        // This flag announces that the unit turns values into text itself, through the two
        // overrides below.
        own.flags = korvo::au::parameterFlags::valuesHaveStrings;
        addParameter(kOwnText, Scope::global, own);
        addParameter(kHandedOver, Scope::global, def("x", units::generic, 0, 1));
        // The range 36 to 47 counts both ends, so the expected number of values is 1 + 47 - 36 =
        // 12.
        addParameter(kMidiNote, Scope::global, def("Note", units::midiNoteNumber, 36, 47));

        // Selection: writable A (clump 3), read-only B (clump 1), writable expert C,
        // and D, which is neither readable nor writable.
        ParameterDef a = def("A", units::generic, 0, 1);
        a.clumpID = 3;
        addParameter(20, Scope::input, a);
        ParameterDef b = def("B", units::generic, 0, 1);
        b.readOnly = true;
        b.clumpID = 1;
        addParameter(21, Scope::input, b);
        ParameterDef c = def("C", units::generic, 0, 1);
        c.flags = korvo::au::parameterFlags::expertMode;
        addParameter(22, Scope::input, c);
        addParameter(23, Scope::input, def("D", units::generic, 0, 1));
    }

    korvo::Status getProperty(korvo::au::PropertyID id, Scope scope, korvo::au::Element element, void* data,
                              std::uint32_t* size) override
    {
        // The base class fills the record first; the changes below are made only to a record that
        // was read successfully.
        const korvo::Status s = TestUnit::getProperty(id, scope, element, data, size);
        if (s == 0 && id == korvo::au::property::parameterInfo) {
            auto* info = static_cast<korvo::au::ParameterInfo*>(data);
            // For this property the element argument carries the parameter id, so 23 means
            // parameter D. Clearing both bits leaves it out of every selection.
            if (scope == Scope::input && element == 23)
                info->flags &= ~(korvo::au::parameterFlags::isReadable | korvo::au::parameterFlags::isWritable);
            if (scope == Scope::global && element == kHandedOver) {
                // The record hands its name over: the reader releases it.
                info->cfName = static_cast<const korvo::core::String*>(korvo::core::String::create("Owned").detach());
                info->flags |= korvo::au::parameterFlags::cfNameRelease | korvo::au::parameterFlags::hasCFNameString;
            }
        }
        return s;
    }

protected:
    korvo::Status stringFromValue(korvo::au::ParameterID id, const float* value, std::string& text) const override
    {
        // The value is cut to a whole number, so 2.0 becomes "shape 2".
        text = "shape " + std::to_string(int(*value));
        return 0;
    }
    korvo::Status valueFromString(korvo::au::ParameterID id, std::string_view text, float& value) const override
    {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. Other text is refused with an error status.
        if (text.rfind("shape ", 0) != 0)
            return -50;
        // Six characters is the length of "shape " with its space. A number must follow, because
        // std::stoi throws without one.
        value = float(std::stoi(std::string(text.substr(6))));
        return 0;
    }
};

// A missing string becomes the text "<null>", so the tables can list it like any other expected
// value and a null is never dereferenced.
std::string str(const korvo::core::String* s) { return s ? s->utf8() : "<null>"; }
std::string str(const korvo::core::Ref<korvo::core::String>& s) { return str(s.get()); }

} // namespace

TEST(CAAUParameter, NamesUnitTextsAndValueCounts)
{
    ParameterUnit unit;
    // A valueCount of 0 is expected for parameters that are not counted in steps. `named` is true
    // only where the unit supplies value strings; Mode is indexed and has four values, yet no
    // names.
    struct Case {
        AudioUnitParameterID id;
        const char* name;
        const char* tag;
        int valueCount;
        bool named;
    } cases[] = {
        {kBoolean, "On", "T/F", 0, false},
        {kRate, "Rate", "<null>", 0, false},
        {kPercent, "Mix", "%", 0, false},
        {kHertz, "Cutoff", "Hz", 0, false},
        {kCents, "Detune", "Cents", 0, false},
        {kIndexedPlain, "Mode", "<null>", 4, false}, // no names: 1 + max - min
        {kIndexedNamed, "Level", "<null>", 3, true},
        {kMidiNote, "Note", "MIDI", 12, false},
        {kCustom, "Count", "Widgets", 0, false},
        {kHandedOver, "Owned", "<null>", 0, false},
    };
    for (const Case& c : cases) {
        const CAAUParameter p(&unit, c.id, Scope::global, 0);
        EXPECT_EQ(str(p.GetName()), c.name) << c.id;
        EXPECT_EQ(str(p.GetParamTag()), c.tag) << c.id;
        EXPECT_EQ(p.GetNumIndexedParams(), c.valueCount) << c.id;
        EXPECT_EQ(p.HasNamedParams(), c.named) << c.id;
    }
    // A parameter the unit does not have reads as all zero.
    const CAAUParameter missing(&unit, 999, Scope::global, 0);
    EXPECT_EQ(missing.ParamInfo().flags, 0u);
    EXPECT_EQ(missing.ParamInfo().maxValue, 0.0f);

    // Copies share the strings.
    CAAUParameter named(&unit, kIndexedNamed, Scope::global, 0);
    // Counts are compared with this starting value, not with fixed numbers, so references held
    // elsewhere do not matter.
    const std::uint32_t before = named.GetValueStrings()->retainCount();
    {
        CAAUParameter copy = named;
        CAAUParameter assigned;
        assigned = copy;
        // Assigning an object to itself must neither release the strings nor add a reference.
        assigned = assigned;
        EXPECT_EQ(assigned.GetValueStrings(), named.GetValueStrings());
        // `copy` and `assigned` each hold one reference, hence two more than before. Both end with
        // this block, and the count must then fall back.
        EXPECT_EQ(named.GetValueStrings()->retainCount(), before + 2);
    }
    EXPECT_EQ(named.GetValueStrings()->retainCount(), before);
}

TEST(CAAUParameter, ValueStrings)
{
    ParameterUnit unit;
    // The number of decimals depends on the parameter and the size of the value: 440 Hz keeps one
    // decimal and 15000 Hz none, cents are whole, and 0.12345 shows four decimals with the
    // high-resolution flag. For Count, value 3 gives index 3 - 1 = 2, "Three", while 4 gives index
    // 3, past the last name.
    struct Case {
        AudioUnitParameterID id;
        float value;
        const char* text;
    } cases[] = {
        {kIndexedNamed, 2, "High"},
        {kIndexedNamed, 0, "Off"},
        {kIndexedNamed, 5, "5.0"}, // outside the names: the number form
        {kIndexedNamed, -1, "-1.0"},
        {kIndexedFromOne, 1, "One"}, // names are counted from the minimum
        {kIndexedFromOne, 3, "Three"},
        {kIndexedFromOne, 4, "4.0"},
        {kPercent, 50, "50.0"},
        {kUnitRange, 0.5f, "0.5"},
        {kUnitRange, 0.1234f, "0.123"},
        {kUnitRange, 1, "1.0"},
        {kHertz, 440, "440.0"},
        {kHertz, 15000, "15000"},
        {kCents, 5, "5"},
        {kCents, -1200, "-1200"},
        {kHighResolution, 0.12345f, "0.1235"},
        {kHighResolution, 2, "2.0"},
        {kOwnText, 2, "shape 2"}, // the unit's own text
    };
    for (const Case& c : cases) {
        const CAAUParameter p(&unit, c.id, Scope::global, 0);
        EXPECT_EQ(str(p.CopyValueString(&c.value)), c.text) << c.id << " " << c.value;
    }
    // Without a value: the current one.
    CAAUParameter level(&unit, kIndexedNamed, Scope::global, 0);
    // The value is set on the unit, not through `level`, so the text is right only if the wrapper
    // asks the unit for its current value. Index 1 of Off, Low, High is "Low".
    unit.setParameter(kIndexedNamed, Scope::global, 0, 1);
    EXPECT_EQ(str(level.CopyValueString()), "Low");
    // A default-constructed parameter gives no text but a null pointer.
    EXPECT_EQ(CAAUParameter().FormatNumber(4, 1, 1.0), nullptr);
}

TEST(CAAUParameter, SetValueClampsAndTextsParseBack)
{
    ParameterUnit unit;
    const CAAUParameter amount(&unit, kUnitRange, Scope::global, 0);
    // The range is 0 to 1, so 2 is held at 1 and -3 at 0. The expected values are exact in a
    // float, which allows a plain equality check.
    struct Case {
        float set, expected;
    } cases[] = {{2.0f, 1.0f}, {-3.0f, 0.0f}, {0.25f, 0.25f}};
    for (const Case& c : cases) {
        amount.SetValue(nullptr, nullptr, c.set);
        EXPECT_EQ(amount.GetValue(), c.expected) << c.set;
    }

    const CAAUParameter hertz(&unit, kHertz, Scope::global, 0);
    // Spaces around the number are accepted, but the whole text has to be a number: "1,000" is not
    // read as 1. Parsing does not clamp, so "-3" stays -3 although Cutoff starts at 20.
    struct Parse {
        const CAAUParameter* p;
        const char* text;
        float value;
    } parses[] = {
        {&hertz, "440.5", 440.5f}, {&hertz, " 1000 ", 1000.0f}, {&hertz, "-3", -3.0f},
        {&hertz, "loud", 20.0f}, // not a number: the default value
        {&hertz, "1,000", 20.0f},
    };
    for (const Parse& c : parses) {
        EXPECT_EQ(c.p->GetValueFromString(*korvo::core::String::create(c.text)), c.value) << c.text;
    }
    const CAAUParameter own(&unit, kOwnText, Scope::global, 0);
    // The text goes through the unit's valueFromString; read as a plain number, "shape 2" would
    // give the default, 0.
    EXPECT_EQ(own.GetValueFromString(*korvo::core::String::create("shape 2")), 2.0f);
}

TEST(CAAUParameter, DecimalFormatting)
{
    // Digits are rounded to maxFraction, then trailing zeros are dropped down to minFraction: 0.5
    // with 3 and 1 is "0.5", with 3 and 3 "0.500". 1234567.25 and 0.125 are exact in binary, so
    // they are true ties. A value that rounds to zero loses its minus sign, and 9.96 carries over
    // into a new digit.
    struct Case {
        double value;
        std::uint32_t maxFraction, minFraction;
        const char* text;
    } cases[] = {
        {1234567.25, 1, 1, "1234567.2"}, // no grouping separators
        {0.5, 3, 1, "0.5"},
        {0.5, 3, 3, "0.500"},
        {2, 0, 0, "2"},
        {-0.0001, 2, 0, "0"},
        {0.125, 2, 0, "0.12"}, // a tie rounds to even
        {9.96, 1, 1, "10.0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CAAUParameter::FormatDecimal(c.value, c.maxFraction, c.minFraction), c.text) << c.value;
}

TEST(AUParamInfo, SelectionAndClumps)
{
    ParameterUnit unit;
    // The two switches act independently: `expert` adds parameter 22 and `readOnly` adds 21, while
    // the plain writable 20 is in every selection.
    struct Case {
        bool expert, readOnly;
        std::vector<AudioUnitParameterID> selected;
    } cases[] = {
        {false, false, {20}},
        {true, false, {20, 22}},
        {false, true, {20, 21}},
        {true, true, {20, 21, 22}}, // 23 is neither readable nor writable: never
    };
    for (const Case& c : cases) {
        const AUParamInfo info(&unit, c.expert, c.readOnly, Scope::input, 0);
        std::vector<AudioUnitParameterID> ids;
        for (std::uint32_t i = 0; i < info.NumParams(); ++i)
            ids.push_back(info.ParamID(i));
        EXPECT_EQ(ids, c.selected) << c.expert << c.readOnly;
        // The lookup covers the selected parameters only, so 23 is not found although the unit has
        // it.
        EXPECT_EQ(info.FindParameter(23), nullptr);
    }

    const AUParamInfo all(&unit, true, true, Scope::input, 0);
    std::vector<std::uint32_t> clumps;
    for (const auto& [clump, parameters] : all.Clumps())
        clumps.push_back(clump);
    // Clumps come in ascending order, not in the order of the parameters, whose clumps are 3, 1
    // and 0. C sets no clump and is counted in clump 0.
    EXPECT_EQ(clumps, (std::vector<std::uint32_t>{0, 1, 3}));
    EXPECT_EQ(all.CountInClump(0), 1u);
    EXPECT_EQ(all.CountInClump(3), 1u);
    // Asking for a clump that does not exist gives 0.
    EXPECT_EQ(all.CountInClump(7), 0u);
    ASSERT_NE(all.FindParameter(20), nullptr);
    EXPECT_EQ(str(all.FindParameter(20)->GetName()), "A");
    EXPECT_EQ(all.FindParameter(20)->GetClumpID(), 3u);

    // A scope without parameters selects nothing.
    const AUParamInfo none(&unit, true, true, Scope::output, 0);
    EXPECT_EQ(none.NumParams(), 0u);
    EXPECT_EQ(none.NumClumps(), 0u);
}

TEST(CAAUParameter, SetValueNotifiesTheOtherListenersOnce)
{
    ParameterUnit unit;
    const CAAUParameter amount(&unit, kUnitRange, Scope::global, 0);
    struct Heard {
        int count = 0;
        float value = -1;
    } heard;
    // The lambda captures nothing and reaches its counter through refCon, the `&heard` given to
    // create.
    auto proc = [](void* refCon, void*, const korvo::au::ParameterAddress&, float value) {
        auto* h = static_cast<Heard*>(refCon);
        ++h->count;
        h->value = value;
    };
    // Declared after `unit` and `heard`, the listener is destroyed before them, so it never
    // outlives what it refers to.
    std::unique_ptr<korvo::au::ParameterListener> listener;
    ASSERT_EQ(korvo::au::ParameterListener::create(proc, &heard, korvo::au::ParameterListener::Dispatch::mainRunLoop,
                                                   0, listener),
              0);
    int object = 0;
    ASSERT_EQ(listener->addParameter(&object, {&unit, kUnitRange, Scope::global, 0}), 0);

    amount.SetValue(nullptr, nullptr, 2.0f);
    EXPECT_EQ(amount.GetValue(), 1.0f);
    EXPECT_TRUE(korvo::app::runUntil([&] { return heard.count > 0; }, std::chrono::seconds(5)));
    // The wait above ends at the first call. Running the loop a little longer gives a second
    // notification the chance to arrive and spoil the count.
    korvo::app::runFor(std::chrono::milliseconds(30));
    EXPECT_EQ(heard.count, 1);
    // The listener hears the clamped value 1, not the 2 that was passed in.
    EXPECT_EQ(heard.value, 1.0f);

    // The sending listener does not hear its own change.
    amount.SetValue(listener.get(), nullptr, 0.5f);
    EXPECT_EQ(amount.GetValue(), 0.5f);
    korvo::app::runFor(std::chrono::milliseconds(30));
    // The count is still 1 after the loop has run, although the value did change to 0.5.
    EXPECT_EQ(heard.count, 1);
}
