/*
 * Exercises CAAudioUnit as a handle: who closes the instance, how an empty handle answers, and how
 * the format, parameter, class info and render wrappers reach the unit. Ownership is observed
 * through a global count of closed instances, the other calls through in-process test units whose
 * counters and flags are read after each call. PrimeWithSilence and PrintMatrixMixerLevels are
 * free functions that work on a handle or a raw unit, and FakeMatrixMixer exists to feed the
 * second. Printed output is captured in memory and compared as text.
 */
#include "engine/utility/CAAudioUnit.h"
#include "support/CAAudioUnitTestUnits.h"

#include "platform/audiounit/Graph.h"
#include "platform/core/Value.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using korvo::fourcc;
using korvo::au::Scope;

namespace {

// Registered under this description and later also added to a graph, so handles opened from the
// registry and handles on graph nodes run against the same kind of unit.
const korvo::au::ComponentDescription kCounted{fourcc("aufx"), fourcc("cnt1"), cautl::kManufacturer};

// open_memstream sets the text and size for certain only on a flush or close, so the stream is
// closed before they are read. The buffer comes from malloc and must be freed once the string has
// its copy.
std::string printedHandle(const CAAudioUnit& handle)
{
    char* text = nullptr;
    std::size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    handle.Print(f);
    std::fclose(f);
    std::string s(text, size);
    std::free(text);
    return s;
}

// Works like printedHandle but takes the raw unit. If nothing is written the size is 0 and the
// result is an empty string, which is how the test recognises a unit with no matrix properties.
std::string printedLevels(AudioUnit unit)
{
    char* text = nullptr;
    std::size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    PrintMatrixMixerLevels(f, unit);
    std::fclose(f);
    std::string s(text, size);
    std::free(text);
    return s;
}

// Bytes per frame and per packet stay 4 for any channel count, because in a non-interleaved format
// they describe one channel's buffer of 32-bit samples.
CAStreamBasicDescription nonInterleaved(double rate, std::uint32_t channels)
{
    return CAStreamBasicDescription(rate, korvo::format::linearPCM, 4, 1, 4, channels, 32,
                                    korvo::formatFlags::canonicalNonInterleaved);
}

// A 2 x 2 matrix mixer's dimensions and levels, as a matrix mixer publishes them.
class FakeMatrixMixer : public cautl::TestUnit {
public:
    // The same definition serves both scopes with a different default: 1 on the two input elements
    // and 0 on the single output element. These defaults are what the printout shows as T and F.
    FakeMatrixMixer() : TestUnit({fourcc("aumx"), fourcc("mxmx"), cautl::kManufacturer}, cautl::Shape(2, 1))
    {
        korvo::au::ParameterDef enable;
        enable.name = "Enable";
        enable.unit = korvo::au::parameterUnit::boolean;
        enable.defaultValue = 1;
        addParameter(korvo::au::parameter::matrixEnable, Scope::input, enable, 2);
        enable.defaultValue = 0;
        addParameter(korvo::au::parameter::matrixEnable, Scope::output, enable, 1);
    }
    // Answers for the two matrix properties and leaves everything else to the base class. Sizes
    // are in bytes: 8 for the two dimensions and 36 for the nine float levels. A caller that does
    // not want the size may pass null.
    korvo::Status getPropertyInfo(korvo::au::PropertyID id, Scope scope, korvo::au::Element element,
                                  std::uint32_t* size, bool* writable) override
    {
        if (id == korvo::au::property::matrixDimensions || id == korvo::au::property::matrixLevels) {
            if (size)
                *size = id == korvo::au::property::matrixDimensions ? 8 : sizeof mLevels;
            return korvo::status::ok;
        }
        return TestUnit::getPropertyInfo(id, scope, element, size, writable);
    }
    // The levels are copied out as three rows of three floats, so the entry for row r and column c
    // is at index 3 * r + c: index 4 is input 1 into output 1 (0.25), and index 8, in the corner,
    // is the global volume (0.8).
    korvo::Status getProperty(korvo::au::PropertyID id, Scope scope, korvo::au::Element element, void* data,
                              std::uint32_t* size) override
    {
        if (id == korvo::au::property::matrixDimensions) {
            const std::uint32_t dims[2] = {2, 2};
            std::memcpy(data, dims, sizeof dims);
            return korvo::status::ok;
        }
        if (id == korvo::au::property::matrixLevels) {
            // A buffer under 36 bytes is refused before anything is copied into it.
            if (*size < sizeof mLevels)
                return korvo::status::badArgument;
            std::memcpy(data, mLevels, sizeof mLevels);
            return korvo::status::ok;
        }
        return TestUnit::getProperty(id, scope, element, data, size);
    }

private:
    // Rows: input 0, input 1, outputs; the last column holds the input volumes.
    float mLevels[9] = {1, 0, 0.5f, 0, 0.25f, 0.75f, 1, 0.9f, 0.8f};
};

} // namespace

TEST(CAAudioUnit, CopiesShareOneInstanceClosedByTheLastOnlyWhenOpenedByAHandle)
{
    cautl::RegisterTestUnit(kCounted, "Test: Counted");
    const CAComponent component(kCounted.type, kCounted.subType, kCounted.manufacturer);
    // The counter is global to the test program, so only the change from this starting value is
    // meaningful.
    const int before = cautl::gClosed.load();
    {
        CAAudioUnit opened;
        ASSERT_EQ(CAAudioUnit::Open(component, opened), 0);
        ASSERT_TRUE(opened.IsValid());
        EXPECT_EQ(opened.GetAUNode(), 0u);
        CAAudioUnit copy(opened);
        CAAudioUnit assigned;
        assigned = copy;
        // Self-assignment must not let go of the instance before taking it again; the
        // HoldsInstance check below would catch that.
        assigned = assigned;
        EXPECT_TRUE(copy == opened);
        EXPECT_TRUE(assigned.HoldsInstance(opened.GetAudioUnit()));
        // Close empties this handle and drops its share. The instance lives on because the two
        // copies still refer to it.
        opened.Close();
        EXPECT_FALSE(opened.IsValid());
        copy.Close();
        EXPECT_EQ(cautl::gClosed.load(), before); // one handle still holds it
    }
    // The copy in "assigned" was the last holder, and its destructor at the end of the block
    // closed the instance exactly once.
    EXPECT_EQ(cautl::gClosed.load(), before + 1);

    // Graph nodes and bare instances are never closed by their handles.
    korvo::au::Graph graph;
    korvo::au::NodeID node = 0;
    ASSERT_EQ(graph.addNode(kCounted, &node), 0);
    {
        // The handle gets the node number and the node's unit, and must keep the number, since
        // both GetAUNode and Print report it.
        CAAudioUnit nodeHandle(node, graph.unit(node));
        EXPECT_EQ(nodeHandle.GetAUNode(), node);
        EXPECT_EQ(nodeHandle.Desc().componentSubType, fourcc("cnt1"));
        // Built from a pointer alone, the handle has no node to report and returns a reserved
        // constant instead.
        CAAudioUnit bare(graph.unit(node));
        EXPECT_EQ(bare.GetAUNode(), CAAudioUnit::kBareInstanceNode);
        EXPECT_TRUE(bare == nodeHandle); // same instance, different states
        const std::string text = printedHandle(nodeHandle);
        EXPECT_EQ(text.rfind("AudioUnit:", 0), 0u) << text;
        EXPECT_NE(text.find("\n\tnode=" + std::to_string(node) + "\tCAComponent: "), std::string::npos) << text;
        EXPECT_NE(text.find("ComponentDescription: aufx - cnt1 - cutl, 0x0, 0x0\n"), std::string::npos) << text;
    }
    // Both handles are gone by now, yet the count has not moved: the instance still belongs to the
    // graph, which goes on returning it.
    EXPECT_EQ(cautl::gClosed.load(), before + 1);
    EXPECT_NE(graph.unit(node), nullptr);

    // Opening what is not there reports the registry's error.
    CAAudioUnit none;
    EXPECT_NE(CAAudioUnit::Open(CAComponent(fourcc("aufx"), fourcc("nope"), cautl::kManufacturer), none), 0);
    EXPECT_FALSE(none.IsValid());
    // Open reports a failure as its return value, but a constructor has none, so it throws the
    // status itself. The catch must therefore name korvo::Status and not an exception class.
    try {
        CAAudioUnit thrown{CAComponent(fourcc("aufx"), fourcc("nope"), cautl::kManufacturer)};
        ADD_FAILURE() << "no throw";
    } catch (korvo::Status status) {
        EXPECT_EQ(status, korvo::status::componentNotFound);
    }
}

// With no instance behind it, a handle answers by itself: calls that return a status give an
// error, while plain getters give a neutral value such as 0.0 or false. Two empty handles compare
// equal.
TEST(CAAudioUnit, EmptyHandle)
{
    CAAudioUnit empty;
    EXPECT_FALSE(empty.IsValid());
    EXPECT_EQ(empty.GetAudioUnit(), nullptr);
    EXPECT_EQ(empty.GetAUNode(), 0u);
    EXPECT_TRUE(empty == CAAudioUnit());
    korvo::TimeStamp ts;
    korvo::au::RenderFlags flags = 0;
    AudioBufferList list{1, {{1, 0, nullptr}}};
    float value = 0;
    EXPECT_EQ(empty.Render(&flags, &ts, 0, 64, &list), -50);
    EXPECT_EQ(empty.GetParameter(0, Scope::global, 0, value), -50);
    EXPECT_EQ(empty.SetParameter(0, Scope::global, 0, 1), -50);
    EXPECT_EQ(empty.SendMIDIEvent(0x90, 60, 100), -50);
    // Starts at a value no reply would give, to show that a failed query leaves the caller's
    // variable alone.
    std::uint32_t channels = 9;
    EXPECT_NE(empty.GetNumberChannels(Scope::output, 0, &channels), 0);
    EXPECT_EQ(channels, 9u);
    EXPECT_EQ(empty.GetLatency(), 0.0);
    // "(nil)" is how glibc prints a null pointer, and nothing follows it, since there is no node
    // or component to describe.
    EXPECT_EQ(printedHandle(empty), "AudioUnit:(nil)\n");
    EXPECT_FALSE(empty.GetBypass());
}

TEST(CAAudioUnit, FormatAndPropertyWrappers)
{
    auto unit = cautl::MakeTestUnit(fourcc("aufx"), {});
    CAAudioUnit handle(unit.get());

    // Channel count on a non-interleaved element keeps flags 41 and 4 bytes per frame.
    ASSERT_EQ(handle.SetFormat(Scope::output, 0, nonInterleaved(48000, 2)), 0);
    ASSERT_EQ(handle.SetNumberChannels(Scope::output, 0, 1), 0);
    CAStreamBasicDescription format;
    ASSERT_EQ(handle.GetFormat(Scope::output, 0, format), 0);
    EXPECT_EQ(format.mFormatFlags, 41u);
    EXPECT_EQ(format.mBytesPerFrame, 4u);
    EXPECT_EQ(format.mBytesPerPacket, 4u);
    EXPECT_EQ(format.mChannelsPerFrame, 1u);
    EXPECT_EQ(format.mSampleRate, 48000.0);
    std::uint32_t channels = 0;
    EXPECT_EQ(handle.GetNumberChannels(Scope::output, 0, &channels), 0);
    EXPECT_EQ(channels, 1u);
    // The free function takes the raw unit and must agree with the handle's own method.
    EXPECT_EQ(GetElementChannelCount(unit.get(), Scope::output, 0, &channels), 0);
    EXPECT_EQ(channels, 1u);
    channels = 5;
    // Element 7 is out of range for a unit with one output element, so the call fails and the 5
    // stays in place.
    EXPECT_NE(handle.GetNumberChannels(Scope::output, 7, &channels), 0);
    EXPECT_EQ(channels, 5u);

    // One call has to reach both scopes, so the rate is read back from the input side and then
    // from the output side.
    ASSERT_EQ(handle.SetSampleRateAllElements(96000), 0);
    double rate = 0;
    EXPECT_EQ(handle.GetSampleRate(Scope::input, 0, &rate), 0);
    EXPECT_EQ(rate, 96000.0);
    ASSERT_EQ(handle.GetFormat(Scope::output, 0, format), 0);
    EXPECT_EQ(format.mSampleRate, 96000.0);
    EXPECT_EQ(format.mChannelsPerFrame, 1u); // only the rate changed

    std::uint32_t count = 0;
    EXPECT_EQ(handle.GetElementCount(Scope::input, &count), 0);
    EXPECT_EQ(count, 1u);
    bool writable = true;
    EXPECT_EQ(handle.CanSetElementCount(Scope::input, &writable), 0);
    EXPECT_FALSE(writable);

    // No layout tags published.
    std::vector<korvo::ChannelLayoutTag> tags{1, 2};
    EXPECT_FALSE(handle.HasChannelLayouts(Scope::output, 0));
    // On failure the caller's vector is neither cleared nor resized and keeps its two entries.
    EXPECT_EQ(handle.GetChannelLayoutTags(Scope::output, 0, tags), -10879);
    EXPECT_EQ(tags.size(), 2u);

    // Parameters through the handle.
    float value = 0;
    EXPECT_EQ(handle.SetParameter(0, Scope::global, 0, 0.25f), 0);
    EXPECT_EQ(handle.GetParameter(0, Scope::global, 0, value), 0);
    EXPECT_EQ(value, 0.25f);

    // Class info carries the identity.
    korvo::core::Ref<korvo::core::Value> state;
    ASSERT_EQ(handle.GetClassInfo(state), 0);
    // The dictionary pointer is borrowed from "state" and stays usable only while that reference
    // is held.
    auto* dict = korvo::core::valueCast<korvo::core::Dictionary>(state.get());
    ASSERT_NE(dict, nullptr);
    ASSERT_NE(dict->get<korvo::core::Number>("subtype"), nullptr);
    EXPECT_EQ(dict->get<korvo::core::Number>("subtype")->uint32(), fourcc("tst1"));
    EXPECT_EQ(handle.SetClassInfo(*state), 0);

    EXPECT_FALSE(handle.HasCustomView());
    EXPECT_EQ(handle.Initialize(), 0);
    EXPECT_EQ(handle.Reset(), 0);
    EXPECT_EQ(handle.Uninitialize(), 0);
}

// Priming renders once with a silent input callback in place. An effect gets the callback set and
// then removed, also when the render fails, whereas a generator has no input and gets none. The
// unit is reset only after a successful render, and the render's status is what the caller
// receives.
TEST(CAAudioUnit, PrimeWithSilence)
{
    struct Case {
        const char* what;
        std::uint32_t inputs;
        korvo::Status renderResult;
        std::vector<bool> callbackChanges;
        int resets;
    } cases[] = {
        {"generator", 0, 0, {}, 1},
        {"effect", 1, 0, {true, false}, 1},
        {"failing effect", 1, -10875, {true, false}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cautl::UnitOptions options;
        options.inputs = c.inputs;
        options.renderResult = c.renderResult;
        auto unit = cautl::MakeTestUnit(c.inputs ? fourcc("aufx") : fourcc("augn"), options);
        CAAudioUnit handle(unit.get());
        ASSERT_EQ(handle.Initialize(), 0);
        // Taken after Initialize, so the difference below counts only the resets that priming
        // makes.
        const int resetsBefore = unit->resets.load();
        EXPECT_EQ(PrimeWithSilence(handle, 256), c.renderResult);
        EXPECT_EQ(unit->renders.load(), 1);
        EXPECT_EQ(unit->callbackChanges, c.callbackChanges);
        EXPECT_EQ(unit->resets.load() - resetsBefore, c.resets);
        // Silence is checked only where an input exists and the render succeeded; the other rows
        // make no claim about it.
        if (c.inputs && c.renderResult == 0) {
            EXPECT_TRUE(unit->inputWasSilent);
        }
    }
}

TEST(CAAudioUnit, MatrixMixerPrint)
{
    FakeMatrixMixer mixer;
    const std::string text = printedLevels(&mixer);
    // Each input line starts with that input's volume, followed by its crosspoints in parentheses:
    // 0.500 comes from index 2, and (1.000) (0.000) from indexes 0 and 1. The last line holds the
    // output volumes from indexes 6 and 7, and the corner value is printed apart as the global
    // volume.
    EXPECT_EQ(text, "\tInput Channels = 2, Output Channels = 2\n"
                    "\tInput Elements:\n\t\t0:[2, T]  1:[2, T]  \n"
                    "\tOutput Elements:\n\t\t0:{2, F}  \n"
                    "\tGlobal Volume: 0.800\n"
                    "\t0.500   (1.000) (0.000) \n"
                    "\t0.750   (0.000) (0.250) \n"
                    "\t         1.000   0.900  \n");
    // A unit without the matrix properties prints nothing.
    auto plain = cautl::MakeTestUnit(fourcc("aufx"), {});
    EXPECT_EQ(printedLevels(plain.get()), "");
}
