/*
 * Drives audio units through their property, parameter, render and MIDI calls and checks the
 * returned statuses and the rendered samples. A test opens a unit by its component description,
 * gives its elements formats, installs a render callback as input where it needs one, initialises
 * the unit and renders into vectors or its own buffers. The input is usually a ramp whose value at
 * a given frame is known, so the expected output can be worked out by hand. Objects passed as
 * refCon are locals of the test and have to outlive the renders that use them. Test units are
 * registered again each time one is opened, so a test needs no fixture or shared set-up.
 */
#include "platform/audiounit/ChannelLayouts.h"
#include "platform/audiounit/RenderDomain.h"
#include "platform/audiounit/UnitBase.h"
#include "platform/core/Value.h"
#include "tests/support/units/TestUnits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

using namespace korvo;
using namespace korvo::au;
namespace tu = korvo::testunits;

namespace {

// Registers the test units, then asks the shared registry for a new instance that the caller owns.
// The check is an EXPECT because a fatal ASSERT expands to a plain return, which does not compile
// in a function that returns a value. One test may call this several times, so registering has to
// stand being repeated.
std::unique_ptr<Unit> open(const ComponentDescription& d)
{
    tu::registerTestUnits();
    std::unique_ptr<Unit> u;
    EXPECT_EQ(Registry::shared().open(d, u), status::ok);
    return u;
}

// Reads the element count of each scope and gives every element found there the same format, so a
// unit with two inputs gets both set and a scope without elements is skipped. Call it before
// initialize when the channel counts matter to that call. A failed ASSERT in here ends only this
// helper; the calling test goes on.
void setChannels(Unit& u, std::uint32_t in, std::uint32_t out, double rate = 48000)
{
    std::uint32_t count = 0;
    u.getElementCount(Scope::input, count);
    for (Element e = 0; e < count; ++e)
        ASSERT_EQ(u.setFormat(Scope::input, e, canonicalFormat(rate, in)), status::ok);
    u.getElementCount(Scope::output, count);
    for (Element e = 0; e < count; ++e)
        ASSERT_EQ(u.setFormat(Scope::output, e, canonicalFormat(rate, out)), status::ok);
}

// Fills every channel with value + 0.001 x frame.
Status rampSource(void* refCon, RenderFlags*, const TimeStamp*, Element, std::uint32_t frames, BufferList* data)
{
    // The base is read through the pointer on each render, so the float must live as long as the
    // callback is installed.
    const float base = *static_cast<float*>(refCon);
    // With a base of 0.5, frame 100 holds 0.5 + 0.1 = 0.6 in each channel. The time stamp is
    // ignored and the ramp starts again at frame 0 on each call, so two renders of equal length
    // get identical input. The reset test depends on that.
    for (std::uint32_t c = 0; c < data->count; ++c)
        for (std::uint32_t i = 0; i < frames; ++i)
            data->channel(c)[i] = base + 0.001f * float(i);
    return status::ok;
}

// Queries one gain unit with a table of property, scope and element, then tries writes it must
// refuse, and last changes the sample rate and looks for it in the stream format. The table shows
// the three kinds of refusal kept apart: unknown property, wrong scope and element out of range.
TEST(UnitProperties, InfoSizesWritabilityAndErrors)
{
    auto gain = open(tu::gain);
    const auto G = Scope::global, I = Scope::input, O = Scope::output;
    struct Case {
        PropertyID id;
        Scope scope;
        Element element;
        Status status;
        std::uint32_t size;
        bool writable;
    };
    // Sizes are in bytes. In the parameterInfo rows the element column carries a parameter ID,
    // which is why a bad one gives invalidParameter and not invalidElement. The parameter list of
    // the input scope is a success of size 0, while the global list holds one 4-byte ID. A scope
    // value outside the known ones, such as 7, is answered with invalidScope.
    const Case cases[] = {
        {property::classInfo, G, 0, status::ok, sizeof(void*), true},
        {property::classInfo, I, 0, status::invalidScope, 0, false},
        {property::sampleRate, I, 0, status::ok, 8, true},
        {property::sampleRate, O, 1, status::invalidElement, 0, false},
        {property::streamFormat, O, 0, status::ok, 40, true},
        {property::streamFormat, G, 0, status::invalidScope, 0, false},
        {property::streamFormat, Scope(7), 0, status::invalidScope, 0, false},
        {property::parameterList, G, 0, status::ok, 4, false},
        {property::parameterList, I, 0, status::ok, 0, false},
        {property::parameterInfo, G, tu::param::gain, status::ok, sizeof(ParameterInfo), false},
        {property::parameterInfo, G, 7, status::invalidParameter, 0, false},
        {property::elementCount, I, 0, status::ok, 4, false},
        {property::latency, G, 0, status::ok, 8, false},
        {property::tailTime, G, 0, status::ok, 8, false},
        {property::supportedNumChannels, G, 0, status::ok, 4, false},
        {property::maximumFramesPerSlice, G, 0, status::ok, 4, true},
        {property::bypassEffect, G, 0, status::ok, 4, true},
        {property::setRenderCallback, I, 0, status::ok, sizeof(RenderCallbackStruct), true},
        {property::setRenderCallback, O, 0, status::invalidScope, 0, false},
        {property::setRenderCallback, I, 3, status::invalidElement, 0, false},
        {property::hostCallbacks, G, 0, status::ok, sizeof(HostCallbackInfo), true},
        {property::presentPreset, G, 0, status::ok, sizeof(Preset), true},
        {property::channelLayout, I, 0, status::invalidProperty, 0, false},
        {property::elementName, I, 0, status::invalidProperty, 0, false},
        {property::cocoaUI, G, 0, status::invalidProperty, 0, false},
        {property::allParameterMIDIMappings, G, 0, status::invalidProperty, 0, false},
        {property::fastDispatch, G, 0, status::invalidProperty, 0, false},
        {12345, G, 0, status::invalidProperty, 0, false},
    };
    for (const Case& c : cases) {
        std::uint32_t size = 0;
        bool writable = false;
        EXPECT_EQ(gain->getPropertyInfo(c.id, c.scope, c.element, &size, &writable), c.status)
            << "property " << c.id << " scope " << std::uint32_t(c.scope) << " element " << c.element;
        // Size and writability are compared only on success; the 0 and false in the refused rows
        // are fillers and are not checked.
        if (c.status == status::ok) {
            EXPECT_EQ(size, c.size) << "property " << c.id;
            EXPECT_EQ(writable, c.writable) << "property " << c.id;
        }
    }

    // Writes the unit refuses.
    const Float64 seconds = 1;
    // The value has the right type and size, so the refusal comes from the property being
    // read-only and not from a malformed argument.
    EXPECT_EQ(gain->set(property::latency, G, 0, seconds), status::propertyNotWritable);
    // The element count of this unit can be read but not changed, in line with its row in the
    // table.
    EXPECT_EQ(gain->setElementCount(I, 2), status::propertyNotWritable);
    // Here the property is writable and the size is right, so the value 0 itself is what gets
    // refused.
    EXPECT_EQ(gain->set(property::maximumFramesPerSlice, G, 0, std::uint32_t(0)), status::invalidPropertyValue);
    StreamDescription f = canonicalFormat(48000, 2);
    // The format is 40 bytes, so a write that declares 10 must fail before anything is taken from
    // it.
    EXPECT_EQ(gain->setProperty(property::streamFormat, I, 0, &f, 10), status::badArgument);
    // For a read, the size goes in as the capacity of the buffer and comes out as the bytes
    // written. A capacity of 4 cannot hold the 40-byte format.
    std::uint32_t small = 4;
    EXPECT_EQ(gain->getProperty(property::streamFormat, I, 0, &f, &small), status::badArgument);

    struct FormatCase {
        const char* what;
        void (*change)(StreamDescription&);
    };
    // Each change spoils a valid stereo format in one respect, so a refusal can be put down to
    // that respect. The 16-bit case also sets the byte counts to 2, because one frame of one
    // non-interleaved channel is then 2 bytes; the description agrees with itself and is refused
    // for its sample type.
    const FormatCase formats[] = {
        {"interleaved", [](StreamDescription& d) { d.formatFlags &= ~formatFlags::isNonInterleaved; }},
        {"16-bit integer", [](StreamDescription& d) { d.formatFlags = formatFlags::isSignedInteger | formatFlags::isNonInterleaved; d.bitsPerChannel = 16; d.bytesPerFrame = d.bytesPerPacket = 2; }},
        {"no channels", [](StreamDescription& d) { d.channelsPerFrame = 0; }},
        {"too many channels", [](StreamDescription& d) { d.channelsPerFrame = 100000; }},
        {"no rate", [](StreamDescription& d) { d.sampleRate = 0; }},
        {"not PCM", [](StreamDescription& d) { d.formatID = format::ac3; }},
    };
    for (const auto& fc : formats) {
        // A fresh valid format for each case keeps one change from carrying over into the next.
        StreamDescription d = canonicalFormat(48000, 2);
        fc.change(d);
        EXPECT_EQ(gain->setFormat(O, 0, d), status::formatNotSupported) << fc.what;
    }
    StreamDescription now;
    ASSERT_EQ(gain->getFormat(O, 0, now), status::ok);
    // No write to the output format has succeeded in this test, so 2 is the channel count the unit
    // opened with. Had one of the bad formats been stored, 0 or 100000 could show up here.
    EXPECT_EQ(now.channelsPerFrame, 2u); // untouched by the refusals

    // Sample rate through its own property.
    ASSERT_EQ(gain->set(property::sampleRate, I, 0, Float64(96000)), status::ok);
    ASSERT_EQ(gain->getFormat(I, 0, now), status::ok);
    EXPECT_EQ(now.sampleRate, 96000);
}

// Reads the description of two parameters, then their values, on the unit that has a parameter
// with named values. Element stands for the parameter ID in the info and value-string queries, but
// for a real element in getParameter and setParameter.
TEST(UnitProperties, ParameterInfoListAndValueStrings)
{
    auto unit = open(tu::stateful);
    ParameterID ids[4] = {};
    // The capacity of 16 bytes goes in and 8 comes back: two 4-byte IDs. The order of the list is
    // checked too, not just its contents.
    std::uint32_t size = sizeof ids;
    ASSERT_EQ(unit->getProperty(property::parameterList, Scope::global, 0, ids, &size), status::ok);
    ASSERT_EQ(size, 8u);
    EXPECT_EQ(ids[0], tu::param::amount);
    EXPECT_EQ(ids[1], tu::param::mode);

    ParameterInfo info;
    ASSERT_EQ(unit->get(property::parameterInfo, Scope::global, tu::param::mode, info), status::ok);
    EXPECT_STREQ(info.name, "Mode");
    ASSERT_NE(info.cfName, nullptr);
    EXPECT_EQ(info.cfName->utf8(), "Mode");
    EXPECT_EQ(info.unit, parameterUnit::indexed);
    EXPECT_EQ(info.maxValue, 2);
    EXPECT_EQ(info.clumpID, 3u);
    // The flags are compared as a whole, so an extra flag fails the test just as a missing one
    // does.
    const std::uint32_t expected = parameterFlags::isReadable | parameterFlags::isWritable |
                                   parameterFlags::hasCFNameString | parameterFlags::hasClump;
    EXPECT_EQ(info.flags, expected);

    const core::Value* strings = nullptr;
    ASSERT_EQ(unit->get(property::parameterValueStrings, Scope::global, tu::param::mode, strings), status::ok);
    // The getter hands over a reference that the caller must release. Taking it with adopt adds no
    // second retain, so it is given back when the array goes out of scope. The cast is needed
    // because the property delivers a const pointer.
    auto array = core::Ref<core::Value>::adopt(const_cast<core::Value*>(strings));
    ASSERT_EQ(array->type(), core::ValueType::Array);
    const auto* list = static_cast<const core::Array*>(array.get());
    // Three strings stand for the values 0, 1 and 2, which agrees with the maximum of 2 above;
    // index 2 is the name of the highest value.
    ASSERT_EQ(list->count(), 3u);
    EXPECT_EQ(list->get<core::String>(2)->utf8(), "High");
    // For a parameter without named values the property does not exist, which is different from an
    // empty list.
    EXPECT_EQ(unit->get(property::parameterValueStrings, Scope::global, tu::param::amount, strings),
              status::invalidProperty);

    // Values: lock-free get/set, with the scope and element checked.
    Float32 v = 0;
    // 0.5 is exact in a float, so the value can be compared with plain equality.
    EXPECT_EQ(unit->setParameter(tu::param::amount, Scope::global, 0, 0.5f), status::ok);
    EXPECT_EQ(unit->getParameter(tu::param::amount, Scope::global, 0, v), status::ok);
    EXPECT_EQ(v, 0.5f);
    // The error tells which part of the address is wrong. A global parameter asked for on element
    // 1 is an element error, the same ID in the input scope is an unknown parameter there, and
    // scope 9 is no scope at all.
    EXPECT_EQ(unit->getParameter(tu::param::amount, Scope::global, 1, v), status::invalidElement);
    EXPECT_EQ(unit->getParameter(tu::param::amount, Scope::input, 0, v), status::invalidParameter);
    EXPECT_EQ(unit->getParameter(9, Scope::global, 0, v), status::invalidParameter);
    EXPECT_EQ(unit->setParameter(tu::param::amount, Scope(9), 0, 1), status::invalidScope);

    std::uint32_t hasView = 0;
    EXPECT_EQ(unit->get(property::cocoaUI, Scope::global, 0, hasView), status::ok);
    EXPECT_EQ(hasView, 1u);
}

// Registers a listener for one property and counts calls through an accepted change, a change of
// another property, a refused change and a change after removal. Each count is read straight after
// the write, so the listener must have run before the write returned.
TEST(UnitProperties, ListenersHearChangesUntilRemoved)
{
    auto gain = open(tu::gain);
    // Keeps the number of calls and the address of the last one. It is a local of the test, so the
    // listener has to be removed or fall silent before it goes.
    struct Heard {
        int count = 0;
        PropertyID id = 0;
        Scope scope = Scope::global;
        Element element = 0;
    } heard;
    // The lambda captures nothing, which lets it convert to the plain function pointer that the
    // listener interface takes. State travels through refCon instead.
    auto listener = [](void* refCon, Unit*, PropertyID id, Scope scope, Element element) {
        auto* h = static_cast<Heard*>(refCon);
        ++h->count;
        h->id = id;
        h->scope = scope;
        h->element = element;
    };
    ASSERT_EQ(gain->addPropertyListener(property::streamFormat, listener, &heard), status::ok);
    ASSERT_EQ(gain->setFormat(Scope::output, 0, canonicalFormat(44100, 1)), status::ok);
    EXPECT_EQ(heard.count, 1);
    EXPECT_EQ(heard.scope, Scope::output);
    EXPECT_EQ(gain->set(property::bypassEffect, Scope::global, 0, std::uint32_t(1)), status::ok);
    EXPECT_EQ(heard.count, 1); // another property
    EXPECT_EQ(gain->setFormat(Scope::output, 0, canonicalFormat(44100, 0)), status::formatNotSupported);
    EXPECT_EQ(heard.count, 1); // refused changes are not reported
    ASSERT_EQ(gain->removePropertyListener(property::streamFormat, listener, &heard), status::ok);
    // This is an accepted change of the property that was being watched, so the unchanged count
    // can only mean that the removal worked.
    ASSERT_EQ(gain->setFormat(Scope::output, 0, canonicalFormat(44100, 2)), status::ok);
    EXPECT_EQ(heard.count, 1);
    // The first removal took the entry away, so a second one finds nothing and reports a bad
    // argument rather than succeeding silently.
    EXPECT_EQ(gain->removePropertyListener(property::streamFormat, listener, &heard), status::badArgument);
}

// Walks one gain unit through the requests a render must refuse, then through the two ways output
// memory can be supplied, and last through a changed frame limit and back to uninitialised.
TEST(UnitRendering, RequestErrorsAndBufferOwnership)
{
    auto gain = open(tu::gain);
    setChannels(*gain, 2, 2);
    float base = 0.5f;
    ASSERT_EQ(gain->setRenderCallback(0, {&rampSource, &base}), status::ok);
    std::vector<std::vector<float>> out;
    // Format and callback are already in place here, so the missing initialize is the only reason
    // to refuse.
    EXPECT_EQ(tu::renderToVectors(*gain, 0, 2, 64, 0, out), status::uninitialized);

    ASSERT_EQ(gain->set(property::maximumFramesPerSlice, Scope::global, 0, std::uint32_t(128)), status::ok);
    ASSERT_EQ(gain->initialize(), status::ok);
    // Initialising a unit that is already initialised succeeds, so a caller need not check first.
    EXPECT_EQ(gain->initialize(), status::ok);
    // One frame above the limit of 128 is refused; the later render of exactly 128 shows that the
    // limit itself is allowed.
    EXPECT_EQ(tu::renderToVectors(*gain, 0, 2, 129, 0, out), status::tooManyFramesToProcess);
    // The unit has a single output element, numbered 0, so 1 is already out of range.
    EXPECT_EQ(tu::renderToVectors(*gain, 1, 2, 64, 0, out), status::invalidElement);
    EXPECT_EQ(tu::renderToVectors(*gain, 0, 1, 64, 0, out), status::badArgument); // wrong buffer count

    // Null data pointers: the unit supplies memory.
    gain->setParameter(tu::param::gain, Scope::global, 0, 2);
    ASSERT_EQ(tu::renderToVectors(*gain, 0, 2, 128, 0, out), status::ok);
    // Frame 100 of the ramp is 0.5 + 0.1 = 0.6, doubled by the gain to 1.2. Reading the second
    // channel shows that the gain reaches more than the first.
    EXPECT_FLOAT_EQ(out[1][100], 2 * (0.5f + 0.1f));

    // Caller's memory is written in place.
    std::vector<float> left(32, -1), right(32, -1);
    // One buffer per channel, 32 floats of 4 bytes each, which makes 128 bytes. The vectors start
    // at -1 so that unwritten samples would stand out.
    AudioBuffer buffers[2] = {{1, 128, left.data()}, {1, 128, right.data()}};
    BufferList list{2, buffers};
    TimeStamp ts;
    ASSERT_EQ(gain->render(nullptr, ts, 0, 32, list), status::ok);
    // The pointer in the list must still be the caller's: a unit that swapped in its own memory
    // would leave the vectors at -1.
    EXPECT_EQ(buffers[0].data, left.data());
    EXPECT_FLOAT_EQ(right[31], 2 * (0.5f + 0.031f));

    // The maximum frames can change while initialised.
    ASSERT_EQ(gain->set(property::maximumFramesPerSlice, Scope::global, 0, std::uint32_t(512)), status::ok);
    EXPECT_EQ(tu::renderToVectors(*gain, 0, 2, 512, 0, out), status::ok);
    // The callback and formats stay as they were, yet rendering is refused again as it was at the
    // start.
    ASSERT_EQ(gain->uninitialize(), status::ok);
    EXPECT_EQ(tu::renderToVectors(*gain, 0, 2, 64, 0, out), status::uninitialized);
}

// Where a unit's own input and output buffers lie: each channel's starts a
// 64-byte line and holds the most frames without reaching the next one, at
// any maximum of frames (a plug-in's vector loads then split no line).
Status noteInputBuffers(void* refCon, RenderFlags*, const TimeStamp*, Element, std::uint32_t frames,
                        BufferList* data)
{
    // Collects the address of each input channel the unit offers, for the test to examine after
    // the render. The channels are filled with 1 so that the output can be checked as well.
    auto* seen = static_cast<std::vector<const float*>*>(refCon);
    for (std::uint32_t c = 0; c < data->count; ++c) {
        seen->push_back(data->channel(c));
        std::fill_n(data->channel(c), frames, 1.0f);
    }
    return status::ok;
}

// For several frame limits, gathers the addresses of three input and three output buffers and
// checks their alignment and spacing. A line of 64 bytes holds 16 floats: a limit of 13 frames
// takes 52 bytes and has to be padded to 64, and 100 frames take 400 bytes and need 448.
TEST(UnitRendering, OwnBuffersStartALineEachAtAnyMaximumOfFrames)
{
    // 1, 13 and 100 frames do not fill whole lines, while 64 and 4096 do, so both the padded and
    // the exact case are covered. A new unit is opened for each limit.
    for (const std::uint32_t most : {1u, 13u, 64u, 100u, 4096u}) {
        SCOPED_TRACE(most);
        auto gain = open(tu::gain);
        setChannels(*gain, 3, 3);
        std::vector<const float*> buffers;
        ASSERT_EQ(gain->setRenderCallback(0, {&noteInputBuffers, &buffers}), status::ok);
        ASSERT_EQ(gain->set(property::maximumFramesPerSlice, Scope::global, 0, most), status::ok);
        ASSERT_EQ(gain->initialize(), status::ok);
        // Null data asks the unit for its own memory; after the render these entries hold the
        // addresses that are to be checked.
        AudioBuffer out[3] = {{1, most * 4, nullptr}, {1, most * 4, nullptr}, {1, most * 4, nullptr}};
        BufferList list{3, out};
        TimeStamp ts;
        ASSERT_EQ(gain->render(nullptr, ts, 0, most, list), status::ok);
        for (const AudioBuffer& b : out)
            buffers.push_back(static_cast<const float*>(b.data));
        // Three addresses come from the callback and three from the output list. Another number
        // would mean that the input was pulled more than once or not with three channels.
        ASSERT_EQ(buffers.size(), 6u);
        // Sorted by address, each buffer needs comparing only with the one before it to show that
        // no two overlap.
        std::sort(buffers.begin(), buffers.end());
        for (std::size_t i = 0; i < buffers.size(); ++i) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffers[i]) % 64, 0u) << i;
            if (i > 0) {
                // The difference counts floats, not bytes. It also fails when an output shares
                // memory with an input, since equal addresses give 0 and the smallest limit is 1.
                EXPECT_GE(buffers[i] - buffers[i - 1], std::ptrdiff_t(most)) << i;
            }
        }
        // The last frame is read to show that the whole length was rendered. No gain is set, so an
        // input of 1 should come out as 1; a null pointer is turned into 0, which fails the check
        // without being read.
        EXPECT_FLOAT_EQ(out[2].data ? static_cast<const float*>(out[2].data)[most - 1] : 0, 1.0f);
    }
}

// Follows the input callback of an initialised unit from missing to installed, replaced and
// removed. None of the changes needs the unit to be initialised again.
TEST(UnitRendering, RenderCallbackInstallAndRemove)
{
    auto gain = open(tu::gain);
    setChannels(*gain, 1, 1);
    ASSERT_EQ(gain->initialize(), status::ok);
    std::vector<std::vector<float>> out;
    // An input without a source makes the render fail; the unit does not put silence in its place.
    EXPECT_EQ(tu::renderToVectors(*gain, 0, 1, 16, 0, out), status::noConnection);

    float base = 0.25f;
    ASSERT_EQ(gain->setRenderCallback(0, {&rampSource, &base}), status::ok);
    RenderCallbackStruct installed;
    ASSERT_EQ(gain->get(property::setRenderCallback, Scope::input, 0, installed), status::ok);
    EXPECT_EQ(installed.proc, &rampSource);
    EXPECT_EQ(installed.refCon, &base);
    ASSERT_EQ(tu::renderToVectors(*gain, 0, 1, 16, 0, out), status::ok);
    // 0.25 + 10 x 0.001 = 0.26.
    EXPECT_FLOAT_EQ(out[0][10], 0.26f);

    // Replacing it takes effect at the next render; a null procedure removes it.
    float other = 1;
    // The procedure is the same and only refCon differs, so this also checks that the new pointer
    // is not overlooked. Frame 0 of the ramp is the bare base, here 1.
    ASSERT_EQ(gain->setRenderCallback(0, {&rampSource, &other}), status::ok);
    ASSERT_EQ(tu::renderToVectors(*gain, 0, 1, 16, 0, out), status::ok);
    EXPECT_FLOAT_EQ(out[0][0], 1.0f);
    // A null procedure counts as removal even with a refCon beside it. The property can still be
    // read afterwards and reports the null.
    ASSERT_EQ(gain->setRenderCallback(0, {nullptr, &other}), status::ok);
    ASSERT_EQ(gain->get(property::setRenderCallback, Scope::input, 0, installed), status::ok);
    EXPECT_EQ(installed.proc, nullptr);
    EXPECT_EQ(tu::renderToVectors(*gain, 0, 1, 16, 0, out), status::noConnection);
}

// Gathers the flags of each notification in the order they arrive, so that one comparison covers
// number, order and content.
struct NotifyLog {
    std::vector<RenderFlags> flags;
};

Status logNotify(void* refCon, RenderFlags* flags, const TimeStamp*, Element, std::uint32_t, BufferList*)
{
    // The flags are copied at the time of the call, because the pointer is only lent to the
    // callback and the bits differ between the two phases.
    static_cast<NotifyLog*>(refCon)->flags.push_back(*flags);
    return status::ok;
}

// Renders once with success and once with failure and compares the whole sequence of
// notifications. The failure is switched on through a parameter of the test unit between the two
// renders.
TEST(UnitRendering, NotificationsSurroundEveryRender)
{
    auto fail = open(tu::failing);
    setChannels(*fail, 1, 1);
    float base = 0;
    ASSERT_EQ(fail->setRenderCallback(0, {&rampSource, &base}), status::ok);
    ASSERT_EQ(fail->initialize(), status::ok);
    NotifyLog log;
    ASSERT_EQ(fail->addRenderNotify(&logNotify, &log), status::ok);
    // Adding the same procedure and refCon again is accepted but adds no second entry. Otherwise
    // the log would hold eight flags after two renders and not four.
    ASSERT_EQ(fail->addRenderNotify(&logNotify, &log), status::ok); // once only
    std::vector<std::vector<float>> out;
    ASSERT_EQ(tu::renderToVectors(*fail, 0, 1, 8, 0, out), status::ok);
    fail->setParameter(tu::param::failRender, Scope::global, 0, 1);
    EXPECT_EQ(tu::renderToVectors(*fail, 0, 1, 8, 0, out), status::generalFailure);
    // A failed render still gets its post-render call, now with the error bit added, so work begun
    // in the pre-render call can be finished there.
    const std::vector<RenderFlags> expected{renderFlags::preRender, renderFlags::postRender, renderFlags::preRender,
                                            renderFlags::postRender | renderFlags::postRenderError};
    EXPECT_EQ(log.flags, expected);
    ASSERT_EQ(fail->removeRenderNotify(&logNotify, &log), status::ok);
    // The render still fails as before, so the unchanged log size comes from the removal and not
    // from a change in the unit.
    EXPECT_EQ(tu::renderToVectors(*fail, 0, 1, 8, 0, out), status::generalFailure);
    EXPECT_EQ(log.flags.size(), 4u);
}

// Uses a filter because its output depends on earlier input: the first render, a second one and
// one after reset are compared to see whether its memory is there or gone.
TEST(UnitLifeCycle, ResetKeepsParametersAndClearsState)
{
    auto lp = open(tu::biquad);
    setChannels(*lp, 1, 1);
    float one = 1;
    ASSERT_EQ(lp->setRenderCallback(0, {&rampSource, &one}), status::ok);
    lp->setParameter(tu::param::frequency, Scope::global, 0, 500);
    ASSERT_EQ(lp->initialize(), status::ok);
    std::vector<std::vector<float>> first, second, afterReset;
    ASSERT_EQ(tu::renderToVectors(*lp, 0, 1, 64, 0, first), status::ok);
    // The ramp source delivers the same 64 samples as in the first render, so a difference in the
    // output can only come from what the filter kept.
    ASSERT_EQ(tu::renderToVectors(*lp, 0, 1, 64, 64, second), status::ok);
    EXPECT_NE(first[0], second[0]); // the filter remembers
    ASSERT_EQ(lp->reset(), status::ok);
    ASSERT_EQ(tu::renderToVectors(*lp, 0, 1, 64, 0, afterReset), status::ok);
    // Exact equality is meant here: the same input from the same cleared state with the same
    // parameter must give the same samples. A frequency lost in the reset would show up here as
    // well as in the check below.
    EXPECT_EQ(first[0], afterReset[0]);
    Float32 f = 0;
    ASSERT_EQ(lp->getParameter(tu::param::frequency, Scope::global, 0, f), status::ok);
    EXPECT_EQ(f, 500);
    // Reset can be aimed at a scope and element, and an unknown scope is refused rather than
    // ignored.
    EXPECT_EQ(lp->reset(Scope(5), 0), status::invalidScope);
}

// The formats of the two sides are accepted one at a time; whether the pair suits the unit is
// decided at initialize. That is why setChannels must succeed even in the cases that are expected
// to fail.
TEST(UnitLifeCycle, InitialiseChecksTheSupportedChannelConfigurations)
{
    struct Case {
        ComponentDescription unit;
        std::uint32_t in, out;
        Status expected;
    };
    // The rules show in the pairs: equal counts pass where 1 to 2 fails, a fixed 1 to 2 refuses 2
    // to 2, and 1 to 1 passes where 2 to 1 does not. The unit without configurations accepts a
    // pair as uneven as 3 to 5.
    const Case cases[] = {
        {tu::anyToSame, 2, 2, status::ok},
        {tu::anyToSame, 1, 2, status::formatNotSupported},
        {tu::oneToTwo, 1, 2, status::ok},
        {tu::oneToTwo, 2, 2, status::formatNotSupported},
        {tu::monoOrStereo, 1, 1, status::ok},
        {tu::monoOrStereo, 2, 1, status::formatNotSupported},
        {tu::noConfigs, 3, 5, status::ok},
    };
    for (const Case& c : cases) {
        auto u = open(c.unit);
        setChannels(*u, c.in, c.out);
        EXPECT_EQ(u->initialize(), c.expected) << fourccString(c.unit.subType) << " " << c.in << "->" << c.out;
    }
}

// The parameter is written before initialize, which shows that parameters work on an uninitialised
// unit and can steer the initialisation itself. A failure must not leave the unit marked as
// initialised.
TEST(UnitLifeCycle, FailingInitialiseLeavesTheUnitUninitialised)
{
    auto u = open(tu::failing);
    u->setParameter(tu::param::failInitialize, Scope::global, 0, 1);
    EXPECT_EQ(u->initialize(), status::failedInitialization);
    EXPECT_FALSE(u->isInitialized());
}

// Uses a unit whose outputs can be added and removed while its input count is fixed. The signal is
// a constant per channel, so a sample tells which channel it belongs to.
TEST(UnitElements, DynamicScopesGrowAndShrinkWhileInitialised)
{
    auto dc = open(tu::dc);
    bool writable = false;
    // Only writability is wanted here, so a null pointer is passed for the size.
    ASSERT_EQ(dc->getPropertyInfo(property::elementCount, Scope::output, 0, nullptr, &writable), status::ok);
    EXPECT_TRUE(writable);
    ASSERT_EQ(dc->getPropertyInfo(property::elementCount, Scope::input, 0, nullptr, &writable), status::ok);
    EXPECT_FALSE(writable);
    // The scope can be written, but nine elements is more than the unit takes, so the error
    // concerns the value and not the property.
    EXPECT_EQ(dc->setElementCount(Scope::output, 9), status::invalidPropertyValue);

    // Channel n, counted over all outputs from 0, carries 10 + n.
    dc->setParameter(tu::param::level, Scope::global, 0, 10);
    dc->setParameter(tu::param::channelStep, Scope::global, 0, 1);
    ASSERT_EQ(dc->setFormat(Scope::output, 0, canonicalFormat(48000, 2)), status::ok);
    ASSERT_EQ(dc->initialize(), status::ok);
    // The new elements need no format before they can render: element 1 is rendered below with two
    // channels although only elements 0 and 2 were given a format.
    ASSERT_EQ(dc->setElementCount(Scope::output, 3), status::ok);
    std::uint32_t count = 0;
    ASSERT_EQ(dc->getElementCount(Scope::output, count), status::ok);
    EXPECT_EQ(count, 3u);
    ASSERT_EQ(dc->setFormat(Scope::output, 2, canonicalFormat(48000, 1)), status::ok);

    // Channels count on across elements: element 0 has 10, 11; 1 has 12, 13; 2 has 14.
    std::vector<std::vector<float>> out;
    // Element 2 is rendered before element 1, so its number cannot come from the order of
    // rendering. Two stereo elements precede it, which gives 10 + 4 = 14.
    ASSERT_EQ(tu::renderToVectors(*dc, 2, 1, 4, 0, out), status::ok);
    EXPECT_EQ(out[0][0], 14);
    ASSERT_EQ(tu::renderToVectors(*dc, 1, 2, 4, 0, out), status::ok);
    EXPECT_EQ(out[1][3], 13);
    ASSERT_EQ(dc->setElementCount(Scope::output, 1), status::ok);
    // The same request succeeded just before the shrink; afterwards the element no longer exists.
    EXPECT_EQ(tu::renderToVectors(*dc, 1, 2, 4, 0, out), status::invalidElement);
}

// Renders first with the main input alone and then with the second input connected too. The second
// is optional, unlike a main input, whose absence makes a gain unit fail with noConnection.
TEST(UnitElements, SideChainInputIsOptional)
{
    auto side = open(tu::sideChain);
    setChannels(*side, 1, 1);
    float main = 1, chain = 100;
    ASSERT_EQ(side->setRenderCallback(0, {&rampSource, &main}), status::ok);
    // Both inputs have a format by now, but only input 0 has a source, and that is enough to
    // initialise.
    ASSERT_EQ(side->initialize(), status::ok);
    std::vector<std::vector<float>> out;
    ASSERT_EQ(tu::renderToVectors(*side, 0, 1, 4, 0, out), status::ok);
    EXPECT_FLOAT_EQ(out[0][2], 1.002f);
    ASSERT_EQ(side->setRenderCallback(1, {&rampSource, &chain}), status::ok);
    ASSERT_EQ(tu::renderToVectors(*side, 0, 1, 4, 0, out), status::ok);
    // Frame 2 is the sum of both ramps: 1.002 + 100.002 = 101.004. The callback was installed on
    // the running unit and counts from the next render.
    EXPECT_FLOAT_EQ(out[0][2], 101.004f);

    const core::Value* name = nullptr;
    ASSERT_EQ(side->get(property::elementName, Scope::input, 1, name), status::ok);
    // Takes over the reference the getter handed out. The raw pointer used in the next line stays
    // valid as long as this one holds it.
    auto held = core::Ref<core::Value>::adopt(const_cast<core::Value*>(name));
    EXPECT_EQ(static_cast<const core::String*>(name)->utf8(), "Side Chain");
}

TEST(UnitEffects, BypassPassesTheInputThrough)
{
    auto gain = open(tu::gain);
    setChannels(*gain, 2, 2);
    float base = 0.5f;
    ASSERT_EQ(gain->setRenderCallback(0, {&rampSource, &base}), status::ok);
    // With a gain of 0 the normal output would be silent, so a sample of 0.504 can only be the
    // input passed through: 0.5 + 4 x 0.001.
    gain->setParameter(tu::param::gain, Scope::global, 0, 0);
    ASSERT_EQ(gain->initialize(), status::ok);
    ASSERT_EQ(gain->set(property::bypassEffect, Scope::global, 0, std::uint32_t(1)), status::ok);
    std::uint32_t on = 0;
    ASSERT_EQ(gain->get(property::bypassEffect, Scope::global, 0, on), status::ok);
    EXPECT_EQ(on, 1u);
    std::vector<std::vector<float>> out;
    ASSERT_EQ(tu::renderToVectors(*gain, 0, 2, 8, 0, out), status::ok);
    EXPECT_FLOAT_EQ(out[1][4], 0.504f);
    // Bypass is switched on the initialised unit both ways, and the gain of 0 is back in force at
    // the next render. The parameter itself was not touched by it.
    ASSERT_EQ(gain->set(property::bypassEffect, Scope::global, 0, std::uint32_t(0)), status::ok);
    ASSERT_EQ(tu::renderToVectors(*gain, 0, 2, 8, 0, out), status::ok);
    EXPECT_EQ(out[1][4], 0.0f);

    auto dc = open(tu::dc); // a generator has no bypass
    EXPECT_EQ(dc->getPropertyInfo(property::bypassEffect, Scope::global, 0, nullptr, nullptr), status::invalidProperty);
}

// Saves the state of one unit and restores it into a second unit of the same kind, through both
// properties that can do so. Then it checks which states are refused and how the present preset
// gives a state its name.
TEST(UnitState, ClassInfoCarriesIdentityParametersAndUnitState)
{
    auto a = open(tu::stateful);
    // The cast is unchecked and depends on this description opening a StateUnit. Its text stands
    // for state that a unit keeps besides its parameters.
    auto* sa = static_cast<tu::StateUnit*>(a.get());
    sa->setText("hello");
    a->setParameter(tu::param::amount, Scope::global, 0, 0.75f);
    core::Ref<core::Value> info;
    ASSERT_EQ(a->getClassInfo(info), status::ok);
    ASSERT_EQ(info->type(), core::ValueType::Dictionary);
    const auto* dict = static_cast<const core::Dictionary*>(info.get());
    // The codes are stored as signed 32-bit numbers and are cast back to unsigned before they are
    // compared.
    EXPECT_EQ(std::uint32_t(dict->get<core::Number>("type")->sint32()), tu::stateful.type);
    EXPECT_EQ(std::uint32_t(dict->get<core::Number>("subtype")->sint32()), tu::stateful.subType);
    EXPECT_EQ(std::uint32_t(dict->get<core::Number>("manufacturer")->sint32()), tu::stateful.manufacturer);
    EXPECT_EQ(dict->get<core::String>("name")->utf8(), "Untitled");
    // A count of 1 shows that the unit keeps no reference to the state it handed out.
    EXPECT_EQ(info->retainCount(), 1u); // the caller's reference only

    auto b = open(tu::stateful);
    ASSERT_EQ(b->setClassInfo(*info), status::ok);
    Float32 v = 0;
    ASSERT_EQ(b->getParameter(tu::param::amount, Scope::global, 0, v), status::ok);
    EXPECT_EQ(v, 0.75f);
    EXPECT_EQ(static_cast<tu::StateUnit*>(b.get())->text(), "hello");

    // From a document: the same restore, write only.
    sa->setText("from document");
    // The reference is filled anew here, so dict, which points into its earlier content, is not
    // used from this point on; the later check casts again.
    ASSERT_EQ(a->getClassInfo(info), status::ok);
    ASSERT_EQ(b->setClassInfoFromDocument(*info), status::ok);
    EXPECT_EQ(static_cast<tu::StateUnit*>(b.get())->text(), "from document");
    const core::Value* none = nullptr;
    EXPECT_EQ(b->get(property::classInfoFromDocument, Scope::global, 0, none), status::invalidProperty);

    // Another unit's state, or no dictionary at all, is refused.
    auto gain = open(tu::gain);
    // The state carries the identity of the stateful unit, and that does not match the gain unit.
    // The second refusal is for a value of the wrong type.
    EXPECT_EQ(gain->setClassInfo(*info), status::invalidPropertyValue);
    EXPECT_EQ(b->setClassInfo(*core::Number::fromSInt32(3)), status::invalidPropertyValue);

    // The present preset names the state.
    auto name = core::String::create("Warm");
    // The preset holds a plain pointer to the string, so the reference in name has to stay alive
    // while the preset is in use.
    Preset preset{4, name.get()};
    ASSERT_EQ(a->set(property::presentPreset, Scope::global, 0, preset), status::ok);
    ASSERT_EQ(a->getClassInfo(info), status::ok);
    EXPECT_EQ(static_cast<const core::Dictionary*>(info.get())->get<core::String>("name")->utf8(), "Warm");
    Preset read;
    ASSERT_EQ(a->get(property::presentPreset, Scope::global, 0, read), status::ok);
    // As with the other object properties, the name that is read back belongs to the caller and is
    // adopted to be released.
    auto readName = core::Ref<core::String>::adopt(const_cast<core::String*>(read.name));
    EXPECT_EQ(read.number, 4);
    EXPECT_EQ(readName->utf8(), "Warm");
}

// A state restored without a "name" (a preset file written by hand) left the
// present preset named after the state it replaced: the unit now holds a
// preset of no name.
TEST(UnitState, AStateWithoutANameKeptThePreviousPresetName)
{
    auto a = open(tu::stateful);
    a->setParameter(tu::param::amount, Scope::global, 0, 0.25f);
    core::Ref<core::Value> info;
    ASSERT_EQ(a->getClassInfo(info), status::ok);
    // The copy is changed, not the original, because the saved state with its name is needed again
    // at the end of the test.
    auto unnamed = static_cast<const core::Dictionary*>(info.get())->mutableCopy();
    unnamed->remove("name");

    auto b = open(tu::stateful);
    auto name = core::String::create("Warm");
    // The second unit first gets a preset of its own, number 4, so that a leftover from it would
    // be visible after the restore.
    ASSERT_EQ(b->set(property::presentPreset, Scope::global, 0, Preset{4, name.get()}), status::ok);
    ASSERT_EQ(b->setClassInfo(*unnamed), status::ok);
    Float32 v = 0;
    ASSERT_EQ(b->getParameter(tu::param::amount, Scope::global, 0, v), status::ok);
    EXPECT_EQ(v, 0.25f);
    Preset read;
    ASSERT_EQ(b->get(property::presentPreset, Scope::global, 0, read), status::ok);
    auto readName = core::Ref<core::String>::adopt(const_cast<core::String*>(read.name));
    // The number falls back to -1 along with the name; keeping 4 would still point at the replaced
    // preset.
    EXPECT_EQ(read.number, -1);
    EXPECT_EQ(readName->utf8(), "");

    // A state that carries a name names the preset again.
    ASSERT_EQ(b->setClassInfo(*info), status::ok);
    ASSERT_EQ(b->get(property::presentPreset, Scope::global, 0, read), status::ok);
    // Assigning releases the name adopted before and takes over the new one.
    readName = core::Ref<core::String>::adopt(const_cast<core::String*>(read.name));
    EXPECT_EQ(readName->utf8(), "Untitled");
}

// Sends a note from inside the unit's own post-render notification: it belongs
// to the next cycle.
Status noteAfterRender(void* refCon, RenderFlags* flags, const TimeStamp*, Element, std::uint32_t, BufferList*)
{
    // The procedure is called before and after the render; only the second call sends. The message
    // is a note off for key 60 at offset 0, and refCon is the unit itself.
    if (*flags & renderFlags::postRender)
        static_cast<Unit*>(refCon)->midiEvent(0x80, 60, 0, 0);
    return status::ok;
}

// Counts render cycles and checks in which one each message arrives: a note on sent between
// renders, a note off sent from within a notification, and messages sent around a reset.
TEST(UnitMIDI, EventsAreQueuedIntoTheNextCycle)
{
    auto unit = open(tu::instrument);
    auto* inst = static_cast<tu::InstrumentUnit*>(unit.get());
    setChannels(*unit, 1, 1);
    ASSERT_EQ(unit->initialize(), status::ok);
    std::vector<std::vector<float>> out;
    ASSERT_EQ(tu::renderToVectors(*unit, 0, 1, 16, 0, out), status::ok); // cycle 1

    ASSERT_EQ(unit->midiEvent(0x90, 60, 127, 8), status::ok);
    EXPECT_TRUE(inst->delivered().empty());
    // Installed only after the first cycle, so the first note off goes out at the end of cycle 2.
    ASSERT_EQ(unit->addRenderNotify(&noteAfterRender, unit.get()), status::ok);
    ASSERT_EQ(tu::renderToVectors(*unit, 0, 1, 16, 16, out), status::ok); // cycle 2
    // One message and not two: the note off was queued after this cycle had taken its events.
    ASSERT_EQ(inst->delivered().size(), 1u);
    EXPECT_EQ(inst->delivered()[0].cycle, 2u);
    EXPECT_EQ(out[0][7], 0.0f); // the note starts at its frame offset
    EXPECT_EQ(out[0][8], 1.0f);
    // Without the removal the next cycle would queue another note off, and the counts further down
    // would no longer be right.
    ASSERT_EQ(unit->removeRenderNotify(&noteAfterRender, unit.get()), status::ok);

    ASSERT_EQ(tu::renderToVectors(*unit, 0, 1, 16, 32, out), status::ok); // cycle 3
    auto log = inst->delivered();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].status, 0x80);
    EXPECT_EQ(log[1].cycle, 3u);
    // The note off had offset 0, so the sound stops with the first frame of the cycle.
    EXPECT_EQ(out[0][0], 0.0f);

    // Queued MIDI that a reset overtakes is dropped; notes and SysEx come through.
    ASSERT_EQ(unit->midiEvent(0x90, 62, 64, 0), status::ok);
    // Key 62 was still in the queue and is lost here. The log of delivered events is kept across
    // the reset, so it goes from two entries to three when only the later note arrives.
    ASSERT_EQ(unit->reset(), status::ok);
    // Channel 1 and key 64 arrive as an ordinary note on: 0x90 + 1 = 0x91.
    ASSERT_EQ(unit->startNote(1, 64, 100, 0, nullptr), status::ok);
    const std::uint8_t sysex[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    ASSERT_EQ(unit->sysEx(sysex), status::ok);
    ASSERT_EQ(tu::renderToVectors(*unit, 0, 1, 16, 48, out), status::ok);
    log = inst->delivered();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[2].status, 0x91);
    EXPECT_EQ(log[2].data1, 64);
    // SysEx has a counter of its own and does not appear in the log, which is why the log holds
    // three entries and not four.
    EXPECT_EQ(inst->sysExCount(), 1u);

    // Malformed input.
    EXPECT_EQ(unit->midiEvent(0x40, 0, 0, 0), status::badArgument);
    EXPECT_EQ(unit->sysEx(std::vector<std::uint8_t>(UnitBase::maxSysExBytes + 1, 0)), status::badArgument);
    EXPECT_EQ(unit->startNote(16, 60, 100, 0, nullptr), status::badArgument);
}

// Maps controller 7 on the first channel to one parameter, drives it with messages, then lets the
// unit learn a second mapping. The list of mappings is checked as it grows to two and shrinks
// again.
TEST(UnitMIDI, ParameterMappingsDriveParametersAndLearn)
{
    auto unit = open(tu::stateful);
    setChannels(*unit, 1, 1);
    float base = 0;
    ASSERT_EQ(unit->setRenderCallback(0, {&rampSource, &base}), status::ok);
    ASSERT_EQ(unit->initialize(), status::ok);

    ParameterMIDIMapping m;
    m.scope = 0;
    m.parameterID = tu::param::amount;
    m.status = 0xB0;
    m.data1 = 7;
    ASSERT_EQ(unit->set(property::addParameterMIDIMapping, Scope::global, 0, m), status::ok);
    std::uint32_t size = 0;
    ASSERT_EQ(unit->getPropertyInfo(property::allParameterMIDIMappings, Scope::global, 0, &size, nullptr), status::ok);
    // One mapping takes 32 bytes, so the size of the property gives the number of mappings.
    EXPECT_EQ(size, 32u);

    struct Case {
        std::uint32_t status, data1, data2;
        Float32 expected;
    };
    // The cases build on one another. The first two move the amount to 1 and then to 0, and the
    // last two expect that 0 to stay, so their order matters.
    const Case cases[] = {
        {0xB0, 7, 127, 1.0f},
        {0xB0, 7, 0, 0.0f},
        {0xB1, 7, 127, 0.0f}, // another channel
        {0xB0, 8, 127, 0.0f}, // another controller
    };
    std::vector<std::vector<float>> out;
    for (const Case& c : cases) {
        ASSERT_EQ(unit->midiEvent(c.status, c.data1, c.data2, 0), status::ok);
        // The message is only queued by midiEvent; the parameter is read after the render that
        // handles it.
        ASSERT_EQ(tu::renderToVectors(*unit, 0, 1, 4, 0, out), status::ok);
        Float32 v = -1;
        unit->getParameter(tu::param::amount, Scope::global, 0, v);
        EXPECT_EQ(v, c.expected) << std::hex << c.status << " " << c.data1;
    }

    // Learning: the next controller message fills the record and the listener hears it.
    int heard = 0;
    auto listener = [](void* refCon, Unit*, PropertyID, Scope, Element) { ++*static_cast<int*>(refCon); };
    ASSERT_EQ(unit->addPropertyListener(property::hotMapParameterMIDIMapping, listener, &heard), status::ok);
    ParameterMIDIMapping learn;
    learn.parameterID = tu::param::mode;
    ASSERT_EQ(unit->set(property::hotMapParameterMIDIMapping, Scope::global, 0, learn), status::ok);
    ParameterMIDIMapping learned;
    ASSERT_EQ(unit->get(property::hotMapParameterMIDIMapping, Scope::global, 0, learned), status::ok);
    // Status 0 means that no message has been learned yet.
    EXPECT_EQ(learned.status, 0);
    ASSERT_EQ(unit->midiEvent(0xB2, 21, 64, 0), status::ok);
    // No render has taken place since the message, so learning happens within midiEvent itself.
    // The count covers the arming write as well, which leaves exactly one notification for both.
    EXPECT_EQ(heard, 1);
    ASSERT_EQ(unit->get(property::hotMapParameterMIDIMapping, Scope::global, 0, learned), status::ok);
    EXPECT_EQ(learned.status, 0xB2);
    EXPECT_EQ(learned.data1, 21);
    ParameterMIDIMapping all[4];
    size = sizeof all;
    ASSERT_EQ(unit->getProperty(property::allParameterMIDIMappings, Scope::global, 0, all, &size), status::ok);
    // 64 bytes are two mappings: the learned one was added to the list without a further write by
    // the host.
    EXPECT_EQ(size, 64u);

    ASSERT_EQ(unit->set(property::removeParameterMIDIMapping, Scope::global, 0, m), status::ok);
    size = sizeof all;
    ASSERT_EQ(unit->getProperty(property::allParameterMIDIMappings, Scope::global, 0, all, &size), status::ok);
    EXPECT_EQ(size, 32u);
    // With the first mapping gone, the learned one moves to the front of the list.
    EXPECT_EQ(all[0].parameterID, tu::param::mode);
    ParameterMIDIMapping unknown;
    // The status is a valid one, so the unknown parameter ID is the only reason for the refusal.
    unknown.parameterID = 77;
    unknown.status = 0xB0;
    EXPECT_EQ(unit->set(property::addParameterMIDIMapping, Scope::global, 0, unknown), status::invalidParameter);
    // The counter goes out of scope before the unit does, so the listener is removed while its
    // refCon still exists.
    ASSERT_EQ(unit->removePropertyListener(property::hotMapParameterMIDIMapping, listener, &heard), status::ok);
}

// Removes a mapping at three points of a learn: while it waits, after it was filled, and for a
// different parameter. Controllers 5, 6 and 7 are used in turn, so the result shows which message
// was learned. The unit is never initialised or rendered, so learning does not depend on either.
TEST(UnitHost, RemovingTheMappingALearnWaitsForCancelsTheLearn)
{
    auto unit = open(tu::stateful);
    ParameterMIDIMapping learn;
    learn.parameterID = tu::param::mode;
    // Works out the number of mappings from the size of the list without reading the list.
    auto count = [&] {
        std::uint32_t size = 0;
        bool writable = false;
        unit->getPropertyInfo(property::allParameterMIDIMappings, Scope::global, 0, &size, &writable);
        return size / sizeof(ParameterMIDIMapping);
    };

    // Cancelled while waiting: a later message learns nothing.
    ASSERT_EQ(unit->set(property::hotMapParameterMIDIMapping, Scope::global, 0, learn), status::ok);
    // The record has no status or controller yet, so the parameter is what ties the removal to the
    // waiting learn.
    ASSERT_EQ(unit->set(property::removeParameterMIDIMapping, Scope::global, 0, learn), status::ok);
    ASSERT_EQ(unit->midiEvent(0xB0, 5, 64, 0), status::ok);
    ParameterMIDIMapping learned;
    ASSERT_EQ(unit->get(property::hotMapParameterMIDIMapping, Scope::global, 0, learned), status::ok);
    EXPECT_EQ(learned.status, 0);
    EXPECT_EQ(count(), 0u);

    // Cancelled after the message, before the host looked: the result is dropped.
    ASSERT_EQ(unit->set(property::hotMapParameterMIDIMapping, Scope::global, 0, learn), status::ok);
    ASSERT_EQ(unit->midiEvent(0xB0, 6, 64, 0), status::ok);
    ASSERT_EQ(unit->set(property::removeParameterMIDIMapping, Scope::global, 0, learn), status::ok);
    EXPECT_EQ(count(), 0u);
    ASSERT_EQ(unit->get(property::hotMapParameterMIDIMapping, Scope::global, 0, learned), status::ok);
    EXPECT_EQ(learned.status, 0);

    // Removing another parameter's mapping leaves the learn armed.
    ParameterMIDIMapping other;
    other.parameterID = tu::param::amount;
    ASSERT_EQ(unit->set(property::hotMapParameterMIDIMapping, Scope::global, 0, learn), status::ok);
    ASSERT_EQ(unit->set(property::removeParameterMIDIMapping, Scope::global, 0, other), status::ok);
    ASSERT_EQ(unit->midiEvent(0xB0, 7, 64, 0), status::ok);
    ASSERT_EQ(unit->get(property::hotMapParameterMIDIMapping, Scope::global, 0, learned), status::ok);
    EXPECT_EQ(learned.data1, 7);
    // Exactly one mapping is left: the two cancelled learns added nothing that remained.
    EXPECT_EQ(count(), 1u);
}

// One mapping of the amount parameter (0..1, or the sub-range 0.2..0.4) and
// one message through the unit's queue and render; the amount starts each
// case at 0.625, so a case expecting that is a message the mapping leaves alone.
TEST(UnitMIDI, PitchBendPressurePatchChangeAndSwitchSignalMappingsMoveTheirParameter)
{
    auto unit = open(tu::stateful);
    setChannels(*unit, 1, 1);
    float base = 0;
    ASSERT_EQ(unit->setRenderCallback(0, {&rampSource, &base}), status::ok);
    ASSERT_EQ(unit->initialize(), status::ok);

    // onValue gives the top of the range for values from 64 up and the bottom below that; offValue
    // does the reverse. The on bit by itself acts like onValue: at value 100 the case expects 1
    // and not 100 / 127.
    constexpr std::uint32_t anyChannel = midiMappingFlags::anyChannel, anyNote = midiMappingFlags::anyNote,
                            onValue = midiMappingFlags::bipolar | midiMappingFlags::bipolarOn,
                            offValue = midiMappingFlags::bipolar, range = midiMappingFlags::subRange;
    // None of the expected results in the table equals this value, so a parameter still holding it
    // was certainly not moved.
    constexpr Float32 untouched = 0.625f;
    struct Case {
        const char* what;
        std::uint8_t mapStatus, mapData1;
        std::uint32_t flags;
        std::uint8_t status, data1, data2;
        Float32 expected;
    };
    // A 7-bit value is divided by 127 and a bend by 16383. For a bend the second data byte counts
    // 128 each: 0x78 is 120, and 120 x 128 = 15360. A sub-range then scales the result: the centre
    // bend gives 0.2 + 0.2 x 8192 / 16383, about 0.3. The any-channel and any-note flags widen
    // which messages match but do not change the value.
    const Case cases[] = {
        // Controllers: any value follows the value; on and off value switch at 64.
        {"controller, any value", 0xB0, 74, 0, 0xB0, 74, 100, 100 / 127.0f},
        {"controller, on value, low", 0xB0, 74, onValue, 0xB0, 74, 10, 0.0f},
        {"controller, on value, high", 0xB0, 74, onValue, 0xB0, 74, 100, 1.0f},
        {"controller, on value at 64", 0xB0, 74, onValue, 0xB0, 74, 64, 1.0f},
        {"controller, on value below 64", 0xB0, 74, onValue, 0xB0, 74, 63, 0.0f},
        {"controller, on bit alone", 0xB0, 74, midiMappingFlags::bipolarOn, 0xB0, 74, 100, 1.0f},
        {"controller, off value, low", 0xB0, 74, offValue, 0xB0, 74, 10, 1.0f},
        {"controller, off value, high", 0xB0, 74, offValue, 0xB0, 74, 100, 0.0f},
        {"controller, on value in a range", 0xB0, 74, onValue | range, 0xB0, 74, 127, 0.4f},
        {"controller, off value in a range", 0xB0, 74, offValue | range, 0xB0, 74, 127, 0.2f},
        {"controller, another controller", 0xB0, 74, onValue, 0xB0, 75, 100, untouched},
        // Pitch bend: the 14-bit value, LSB first.
        {"pitch bend 0x0800", 0xE0, 0, 0, 0xE0, 0x00, 0x10, 2048 / 16383.0f},
        {"pitch bend 0x3C00", 0xE0, 0, 0, 0xE0, 0x00, 0x78, 15360 / 16383.0f},
        {"pitch bend LSB", 0xE0, 0, 0, 0xE0, 0x7F, 0x00, 127 / 16383.0f},
        {"pitch bend top", 0xE0, 0, 0, 0xE0, 0x7F, 0x7F, 1.0f},
        {"pitch bend bottom", 0xE0, 0, 0, 0xE0, 0x00, 0x00, 0.0f},
        {"pitch bend centre in a range", 0xE0, 0, range, 0xE0, 0x00, 0x40, 0.2f + 0.2f * (8192 / 16383.0f)},
        {"pitch bend, another channel", 0xE0, 0, 0, 0xE1, 0x00, 0x78, untouched},
        {"pitch bend, any channel", 0xE0, 0, anyChannel, 0xE5, 0x00, 0x78, 15360 / 16383.0f},
        {"pitch bend, a controller", 0xE0, 0, 0, 0xB0, 0, 100, untouched},
        {"controller 0, a pitch bend", 0xB0, 0, 0, 0xE0, 0x00, 0x78, untouched},
        // Channel pressure (aftertouch): the pressure.
        {"channel pressure", 0xD0, 0, 0, 0xD0, 90, 0, 90 / 127.0f},
        {"channel pressure in a range", 0xD0, 0, range, 0xD0, 127, 0, 0.4f},
        {"channel pressure, another channel", 0xD3, 0, 0, 0xD0, 90, 0, untouched},
        // Key pressure: the pressure of the mapped key, or of any key.
        {"key pressure", 0xA0, 60, 0, 0xA0, 60, 90, 90 / 127.0f},
        {"key pressure, another key", 0xA0, 60, 0, 0xA0, 61, 90, untouched},
        {"key pressure, any key", 0xA0, 60, anyNote, 0xA0, 61, 90, 90 / 127.0f},
        // Patch change: the program number, whichever program is chosen.
        {"patch change", 0xC0, 5, 0, 0xC0, 10, 0, 10 / 127.0f},
        {"patch change in a range", 0xC0, 5, range, 0xC0, 127, 0, 0.4f},
        {"patch change, another channel", 0xC0, 5, 0, 0xC1, 10, 0, untouched},
        // Notes: the velocity of a note on, the release velocity of a note
        // off; a note on of velocity 0 is a note off.
        {"note on", 0x90, 60, 0, 0x90, 60, 100, 100 / 127.0f},
        {"note on, released by velocity 0", 0x90, 60, 0, 0x90, 60, 0, untouched},
        {"note on, any note", 0x90, 60, anyNote, 0x90, 61, 100, 100 / 127.0f},
        {"note on, a note off", 0x90, 60, 0, 0x80, 60, 64, untouched},
        {"note off", 0x80, 60, 0, 0x80, 60, 64, 64 / 127.0f},
        {"note off by velocity 0", 0x80, 60, 0, 0x90, 60, 0, 0.0f},
        {"note off, a note on", 0x80, 60, 0, 0x90, 60, 100, untouched},
        {"note off, another key", 0x80, 60, 0, 0x80, 61, 64, untouched},
        {"note off, any note", 0x80, 60, anyNote, 0x80, 61, 64, 64 / 127.0f},
    };
    std::vector<std::vector<float>> out;
    for (const Case& c : cases) {
        ParameterMIDIMapping m;
        m.parameterID = tu::param::amount;
        m.flags = c.flags;
        // The limits are filled in for each case but count only with the subRange flag; the cases
        // without it expect the full 0 to 1.
        m.subRangeMin = 0.2f;
        m.subRangeMax = 0.4f;
        m.status = c.mapStatus;
        m.data1 = c.mapData1;
        // Only one mapping for the parameter is in force at a time. If earlier ones stayed, they
        // could move the amount in cases that expect it to be left alone.
        ASSERT_EQ(unit->set(property::addParameterMIDIMapping, Scope::global, 0, m), status::ok); // replaces
        // Has to come before the message, since the amount still holds the result of the previous
        // case.
        ASSERT_EQ(unit->setParameter(tu::param::amount, Scope::global, 0, untouched), status::ok);
        ASSERT_EQ(unit->midiEvent(c.status, c.data1, c.data2, 0), status::ok);
        ASSERT_EQ(tu::renderToVectors(*unit, 0, 1, 4, 0, out), status::ok);
        Float32 v = -1;
        ASSERT_EQ(unit->getParameter(tu::param::amount, Scope::global, 0, v), status::ok);
        // Allows for rounding in the scaling, which may be done in another order than in the
        // expected expression.
        EXPECT_NEAR(v, c.expected, 1e-6f) << c.what;
    }
}

// Learning takes a pitch bend or a channel pressure as readily as a controller,
// and the learned mapping drives the parameter with it.
TEST(UnitMIDI, LearningTakesAPitchBendOrAChannelPressure)
{
    struct Case {
        std::uint8_t status, data1, data2;
        std::uint8_t learnedStatus;
        Float32 expected; // after the same message again
    };
    // The messages use channels 2 and 1, and the learned status has to keep the channel. The bend
    // is again 120 x 128 = 15360.
    const Case cases[] = {
        {0xE2, 0x00, 0x78, 0xE2, 15360 / 16383.0f},
        {0xD1, 100, 0, 0xD1, 100 / 127.0f},
    };
    // A new unit for each case starts without mappings, so the learned one is the only one that
    // can act.
    for (const Case& c : cases) {
        auto unit = open(tu::stateful);
        setChannels(*unit, 1, 1);
        float base = 0;
        ASSERT_EQ(unit->setRenderCallback(0, {&rampSource, &base}), status::ok);
        ASSERT_EQ(unit->initialize(), status::ok);
        ParameterMIDIMapping learn;
        learn.parameterID = tu::param::amount;
        ASSERT_EQ(unit->set(property::hotMapParameterMIDIMapping, Scope::global, 0, learn), status::ok);
        ASSERT_EQ(unit->midiEvent(c.status, c.data1, c.data2, 0), status::ok);
        ParameterMIDIMapping learned;
        ASSERT_EQ(unit->get(property::hotMapParameterMIDIMapping, Scope::global, 0, learned), status::ok);
        EXPECT_EQ(learned.status, c.learnedStatus) << std::hex << int(c.status);
        // In these messages the first data byte is part of the value and selects nothing, so it is
        // not stored: the pressure of 100 must not turn up in the mapping.
        EXPECT_EQ(learned.data1, 0) << std::hex << int(c.status);
        EXPECT_EQ(learned.parameterID, tu::param::amount);

        std::vector<std::vector<float>> out;
        // Lets the unit deal with whatever the first message left in its queue. Only then is the
        // amount set back, so that the change seen below comes from the second message.
        ASSERT_EQ(tu::renderToVectors(*unit, 0, 1, 4, 0, out), status::ok);
        ASSERT_EQ(unit->setParameter(tu::param::amount, Scope::global, 0, 0.625f), status::ok);
        ASSERT_EQ(unit->midiEvent(c.status, c.data1, c.data2, 0), status::ok);
        ASSERT_EQ(tu::renderToVectors(*unit, 0, 1, 4, 0, out), status::ok);
        Float32 v = -1;
        ASSERT_EQ(unit->getParameter(tu::param::amount, Scope::global, 0, v), status::ok);
        EXPECT_NEAR(v, c.expected, 1e-6f) << std::hex << int(c.status);
    }
}

// Saves a mapping in the class info and restores it in another unit, then offers two damaged lists
// and checks that the unit's mapping count does not change.
TEST(UnitMIDI, ParameterMappingsTravelInTheClassInfo)
{
    auto unit = open(tu::stateful);
    ParameterMIDIMapping m;
    m.parameterID = tu::param::amount;
    m.flags = midiMappingFlags::subRange;
    m.subRangeMin = 0.25f;
    m.subRangeMax = 0.75f;
    m.status = 0xB3;
    m.data1 = 74;
    ASSERT_EQ(unit->set(property::addParameterMIDIMapping, Scope::global, 0, m), status::ok);
    core::Ref<core::Value> state;
    ASSERT_EQ(unit->getClassInfo(state), status::ok);

    auto other = open(tu::stateful);
    ASSERT_EQ(other->setClassInfo(*state), status::ok);
    ParameterMIDIMapping back;
    // The buffer has room for exactly one mapping.
    std::uint32_t size = sizeof back;
    ASSERT_EQ(other->getProperty(property::allParameterMIDIMappings, Scope::global, 0, &back, &size), status::ok);
    ASSERT_EQ(size, 32u);
    // Compares all 32 bytes, so the flags, both limits and the remaining bytes of the record must
    // come back exactly as they were written.
    EXPECT_EQ(std::memcmp(&back, &m, sizeof m), 0);

    // A list that is no whole set of MIDI mappings is refused; the unit keeps its own.
    auto broken = core::valueCast<core::Dictionary>(state)->mutableCopy();
    const auto* bytes = broken->get<core::Data>("parameter midi mappings");
    ASSERT_NE(bytes, nullptr);
    // The bytes are copied out because the entry they belong to is replaced in the dictionary
    // below.
    std::vector<std::uint8_t> bad(bytes->bytes().begin(), bytes->bytes().end());
    // Offset 24 is where the status byte lies in the stored record, so this line depends on that
    // layout. 0x10 lacks the top bit of a status byte.
    bad[24] = 0x10; // a status byte that is no MIDI status
    broken->set("parameter midi mappings", core::Data::create(bad));
    EXPECT_EQ(other->setClassInfo(*broken), status::invalidPropertyValue);
    // A mapping takes 32 bytes, so a list of 31 does not hold a whole number of them.
    bad.resize(31);
    broken->set("parameter midi mappings", core::Data::create(bad));
    EXPECT_EQ(other->setClassInfo(*broken), status::invalidPropertyValue);
    size = sizeof back;
    ASSERT_EQ(other->getProperty(property::allParameterMIDIMappings, Scope::global, 0, &back, &size), status::ok);
    EXPECT_EQ(size, 32u);
}

// Writes a block that ends after the first procedure and reads the full structure back. The
// procedures are only stored and compared by address; none is called here.
TEST(UnitHost, HostCallbacksAreStoredAsWritten)
{
    auto gain = open(tu::gain);
    // Only the address is of interest, as a recognisable user pointer.
    static int clock = 0;
    BeatAndTempoProc beat = [](void*, Float64* b, Float64* t) {
        if (b)
            *b = 4;
        if (t)
            *t = 120;
        return status::ok;
    };
    // A host may write a shorter block: the procedures it does not reach are null.
    struct Short {
        void* user;
        BeatAndTempoProc beat;
    } block{&clock, beat};
    ASSERT_EQ(gain->setProperty(property::hostCallbacks, Scope::global, 0, &block, sizeof block), status::ok);
    HostCallbackInfo info;
    // Filled in beforehand so that the null found afterwards must have been written by the read
    // and was not there from the start.
    info.transportState = [](void*, bool*, bool*, Float64*, bool*, Float64*, Float64*) { return status::ok; };
    ASSERT_EQ(gain->get(property::hostCallbacks, Scope::global, 0, info), status::ok);
    EXPECT_EQ(info.userData, &clock);
    EXPECT_EQ(info.beatAndTempo, beat);
    EXPECT_EQ(info.musicalTimeLocation, nullptr);
    EXPECT_EQ(info.transportState, nullptr);
}

} // namespace

namespace {

// Turns values into text and text into values through one structure that holds both the question
// and the answer. The text is in per cent while the parameter runs from 0 to 1.
TEST(UnitProperties, ValueStringsConvertBothWays)
{
    auto unit = open(tu::stateful);
    unit->setParameter(tu::param::amount, Scope::global, 0, 0.4f);
    ParameterStringFromValue toText;
    toText.parameter = tu::param::amount;
    ASSERT_EQ(unit->get(property::parameterStringFromValue, Scope::global, 0, toText), status::ok);
    // Each call puts a new string that the caller owns into the same field, so the first is
    // adopted before the structure is used again.
    auto current = core::Ref<core::String>::adopt(const_cast<core::String*>(toText.string));
    EXPECT_EQ(current->utf8(), "40 %"); // null value: the current one
    const Float32 given = 0.75f;
    // The structure takes a pointer to the value, so the constant has to live through the call.
    // The 0.75 given here overrides the current 0.4 in the text.
    toText.value = &given;
    ASSERT_EQ(unit->get(property::parameterStringFromValue, Scope::global, 0, toText), status::ok);
    auto text = core::Ref<core::String>::adopt(const_cast<core::String*>(toText.string));
    EXPECT_EQ(text->utf8(), "75 %");

    auto typed = core::String::create("12 %");
    ParameterValueFromString toValue;
    toValue.parameter = tu::param::amount;
    // A plain pointer again: the reference in typed keeps the string alive for the call.
    toValue.string = typed.get();
    ASSERT_EQ(unit->get(property::parameterValueFromString, Scope::global, 0, toValue), status::ok);
    EXPECT_FLOAT_EQ(toValue.value, 0.12f);

    auto gain = open(tu::gain); // no parameter with value strings
    EXPECT_EQ(gain->get(property::parameterStringFromValue, Scope::global, 0, toText), status::invalidProperty);
}

// Reads the supported tags, then sets, reads and clears the layout of a two-channel input. A
// layout is accepted only if its channel count fits the element and, when it uses a named tag,
// that tag is supported.
TEST(UnitElements, ChannelLayoutsFollowTheSupportedTags)
{
    auto unit = open(tu::anyToSame);
    setChannels(*unit, 2, 2);
    ChannelLayoutTag tags[8];
    std::uint32_t size = sizeof tags;
    ASSERT_EQ(unit->getProperty(property::supportedChannelLayoutTags, Scope::input, 0, tags, &size), status::ok);
    // 12 bytes are three tags of 4 bytes each.
    ASSERT_EQ(size, 12u);
    EXPECT_EQ(tags[1], layoutTag::stereo);

    // Nothing set yet: the property exists and is writable, but holds no layout.
    bool writable = false;
    // The info query succeeds although no layout is set; only reading the value gives
    // propertyNotInUse. A host can thus tell an empty property from one that does not exist.
    ASSERT_EQ(unit->getPropertyInfo(property::channelLayout, Scope::input, 0, &size, &writable), status::ok);
    EXPECT_TRUE(writable);
    // An array of 32-bit words gives the memory the alignment needed to read it as a layout later.
    std::uint32_t buffer[16] = {};
    size = sizeof buffer;
    EXPECT_EQ(unit->getProperty(property::channelLayout, Scope::input, 0, buffer, &size), status::propertyNotInUse);

    struct Case {
        layouts::LayoutBytes layout;
        Status expected;
    };
    ChannelDescription two[2];
    // Right comes before left on purpose: described channels are accepted in this order too.
    two[0].label = channelLabel::right;
    two[1].label = channelLabel::left;
    // The cases write to the same element one after another, so the order matters: the last one is
    // accepted and is the layout read back below. Its bitmap 0x3 has two bits set, which makes two
    // channels.
    const Case cases[] = {
        {layouts::make(layoutTag::stereo), status::ok},
        {layouts::make(layoutTag::mono), status::invalidPropertyValue},     // 1 channel on a 2-channel element
        {layouts::make(layoutTag::binaural), status::invalidPropertyValue}, // not a supported tag
        {layouts::make(layoutTag::useChannelDescriptions, two), status::ok},
        {layouts::make(layoutTag::useChannelBitmap, {}, 0x3), status::ok},
    };
    for (const Case& c : cases)
        EXPECT_EQ(unit->setProperty(property::channelLayout, Scope::input, 0, c.layout.data(),
                                    layouts::byteSize(c.layout)),
                  c.expected);
    size = sizeof buffer;
    ASSERT_EQ(unit->getProperty(property::channelLayout, Scope::input, 0, buffer, &size), status::ok);
    // A layout without channel descriptions is three 4-byte fields. The bitmap read from it shows
    // that the last accepted layout was stored.
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(reinterpret_cast<const ChannelLayout*>(buffer)->bitmap, 0x3u);

    // A short block is refused; null data clears.
    EXPECT_EQ(unit->setProperty(property::channelLayout, Scope::input, 0, buffer, 8), status::badArgument);
    ASSERT_EQ(unit->setProperty(property::channelLayout, Scope::input, 0, nullptr, 0), status::ok);
    size = sizeof buffer;
    EXPECT_EQ(unit->getProperty(property::channelLayout, Scope::input, 0, buffer, &size), status::propertyNotInUse);
}

} // namespace
