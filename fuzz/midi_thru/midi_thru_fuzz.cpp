// MIDI thru records: a settings file's dictionary checked as the program
// checks it, then the record's bytes taken (only when they hold what their own
// counts declare) and every transform it names applied to every value.
#include "fuzz/FuzzSupport.h"

#include "engine/CAEMIDIDestination.h"
#include "engine/utility/CAFileHandling.h"
#include "platform/midi/ThruParams.h"

#include <cstddef>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace korvo;
    fuzz::prepareProcess();
    // The first byte picks how the rest is read: a raw record or a thru file.
    if (size == 0)
        return 0;
    std::span<const std::byte> record(reinterpret_cast<const std::byte*>(data + 1), size - 1);
    core::Ref<core::Value> document;
    if (data[0] & 1) {
        document = fuzz::readDocument(data + 1, size - 1);
        if (!document || !CAMIDIThruFile(false).IsValidPropertyList(document.get()))
            return 0;
        const auto* bytes = core::valueCast<core::Dictionary>(document.get())->get<core::Data>("midi thru data");
        record = std::as_bytes(bytes->bytes());
    }
    const midi::ThruParamsBuffer block = midi::ThruParamsBuffer::fromBytes(record);
    if (!block.valid())
        return 0;
    const midi::ThruParams& settings = block.params();
    for (const midi::ControlTransform& t : settings.controlTransforms())
        for (std::int32_t v = 0; v < 128; v += 7) {
            (void)ApplyMIDITransform(settings, t.transform, t.param, v, false);
            (void)ApplyMIDITransform(settings, t.transform, t.param, v * 129, true);
        }
    for (const midi::ValueTransform& t : {settings.noteNumber, settings.velocity, settings.keyPressure,
                                          settings.channelPressure, settings.programChange, settings.pitchBend})
        for (std::int32_t v = 0; v < 128; v += 7)
            (void)ApplyMIDITransform(settings, t.transform, t.param, v, false);
    return 0;
}
