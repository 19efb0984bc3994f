// Saved strips: the questions the interface asks of a strip file, then the
// strip loaded into a new track of a session on a virtual device.
#include "fuzz/FuzzSupport.h"

#include "engine/CAEAUManager.h"
#include "engine/CAEAUSource.h"
#include "engine/CAESession.h"
#include "engine/CAETrack.h"
#include "engine/CAETrackMixer.h"
#include "engine/CAEffectStripPropertyList.h"
#include "platform/audiodevice/DeviceSystem.h"
#include "tests/support/units/TestUnits.h"

// Each input drives two stages: first the read-only questions put straight to the document, then a
// full load and save through a live session. The session gets one two-channel bus, a source built
// on the test unit and a single stereo track, and the strip is loaded into that track. A strip
// that loads is saved again and its dictionary must survive a round trip.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    korvo::fuzz::prepareProcess();
    korvo::core::Ref<korvo::core::Value> document = korvo::fuzz::readDocument(data, size);
    if (!document)
        return 0;
    std::uint32_t start = 0, end = 0;
    AUStripGetMaxChannels(document.get(), &start, &end);
    (void)AUStripCopyMissingUnits(document.get());
    (void)AUStripGetSourceComponent(document.get());

    const std::uint32_t buses[] = {2};
    CAESession* session = nullptr;
    if (CAESession::Create(1, buses, &session) != 0 || !session)
        return 0;
    const auto& dc = korvo::testunits::dc;
    CAEAUSource* source = nullptr;
    CAETrack* track = nullptr;
    const std::uint32_t channels = 2;
    // Each step needs what the one before it made, so the first refusal skips the rest and still
    // reaches Dispose.
    if (session->GetAUSourceManager()->AddSource(CAComponent(dc.type, dc.subType, dc.manufacturer), &source) == 0 &&
        session->GetTrackMixer()->AddTracksForSource(source, 1, &channels, &track) == 0 && track &&
        track->LoadAUStrip(document.get()) == 0) {
        korvo::core::Ref<korvo::core::Dictionary> saved;
        if (track->CopyAUStripDictionary(saved, true) == 0 && saved)
            korvo::fuzz::checkRoundTrip(*saved);
    }
    CAESession::Dispose(session);
    return 0;
}
