/*
 * Opens the test instrument on its own, renders it by hand and reads back the MIDI events it
 * received. A test sends packets built by Packets, calls Render, then takes what is new from
 * NewEvents and flattens it with Bytes for comparison. BareInstrument keeps the running sample
 * time and the count of events already read, so both carry on from one call to the next.
 */
#include "tests/engine/support/MIDIAUTestSupport.h"

#include "engine/CAEMIDIControllerList.h"
#include "tests/engine/support/SessionTestSupport.h"

#include <gtest/gtest.h>

namespace au = korvo::au;
namespace midi = korvo::midi;
namespace testunits = korvo::testunits;

namespace midiautest {

UnitOffChannelsOnExit::~UnitOffChannelsOnExit() { CAEMIDIControllerList::Get().RemoveUnit(mUnit); }

BareInstrument::BareInstrument()
{
    sessiontest::PrepareProcess();
    const auto& d = testunits::instrument;
    EXPECT_EQ(CAAudioUnit::Open(CAComponent(d.type, d.subType, d.manufacturer), mUnit), 0);
    EXPECT_EQ(mUnit.GetAudioUnit()->setFormat(au::Scope::output, 0, korvo::canonicalFormat(kRate, 2)), 0);
    EXPECT_EQ(mUnit.Initialize(), 0);
}

testunits::InstrumentUnit* BareInstrument::Instance() const
{
    // The cast is unchecked and relies on the constructor having opened the test instrument's
    // component.
    return static_cast<testunits::InstrumentUnit*>(mUnit.GetAudioUnit());
}

void BareInstrument::Render(std::uint64_t hostTime)
{
    korvo::AudioBuffer buffers[2];
    korvo::BufferList list{2, buffers};
    korvo::TimeStamp ts;
    ts.sampleTime = mSampleTime;
    ts.hostTime = hostTime;
    ts.flags = korvo::timeStampFlags::sampleHostTimeValid;
    au::RenderFlags flags = 0;
    EXPECT_EQ(mUnit.Render(&flags, &ts, 0, kFrames, list), 0);
    // Consecutive cycles are contiguous: sample times run 0, 256, 512, whatever host time the
    // caller passes.
    mSampleTime += kFrames;
}

std::vector<testunits::InstrumentUnit::Delivered> BareInstrument::NewEvents()
{
    const auto all = Instance()->delivered();
    // The clamp keeps the start iterator in range if the instrument's list is ever shorter than
    // mSeen; the result is then empty.
    std::vector<testunits::InstrumentUnit::Delivered> out(all.begin() + std::ptrdiff_t(std::min(mSeen, all.size())),
                                                          all.end());
    mSeen = all.size();
    return out;
}

midi::ThruParamsBuffer DefaultThru(std::size_t controlTransforms, std::size_t valueMaps)
{
    return midi::ThruParamsBuffer(controlTransforms, valueMaps);
}

Packets::Packets(std::initializer_list<std::vector<std::uint8_t>> messages, std::uint64_t stamp)
{
    // Three messages with stamp 100 go out at 100, 101 and 102.
    for (const auto& m : messages) {
        // Distinct stamps keep the messages in packets of their own.
        EXPECT_TRUE(mBuffer.add(stamp++, m));
    }
}

std::vector<std::uint8_t> Bytes(const std::vector<testunits::InstrumentUnit::Delivered>& events)
{
    std::vector<std::uint8_t> out;
    for (const auto& e : events) {
        out.push_back(e.status);
        out.push_back(e.data1);
        out.push_back(e.data2);
    }
    return out;
}

} // namespace midiautest
