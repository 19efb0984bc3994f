/*
 * Connects the mixer's extension points to the concrete editors, so that code opening an editor
 * needs only a kind or a callback. The source editors and the channel view are created anew on
 * each request, while the side-chain opener forwards to the track's document.
 */
#include "Sources/source_editors/editors/SetupEditors.h"

#include "Sources/Model/Document/TrackDocument.h"
#include "Sources/MixerView/BusViews/KRVSourceBusViews.h"
#include "Sources/Model/DataObjects/Bus.h"
#include "Sources/Model/DataObjects/Track.h"
#include "Sources/MixerView/Editors/OutputEditor/OutputChannelView.h"
#include "Sources/MixerView/Sections/KRVInsertsSectionView.h"
#include "Sources/source_editors/editors/AUSourceEditor.h"
#include "Sources/source_editors/editors/DeviceEditor.h"
#include "Sources/source_editors/editors/MultitrackAudioChannelSelectionView.h"
#include "Sources/source_editors/editors/SideChainEditor.h"

void installSetupEditors()
{
    using Kind = SourceBusEditor::Kind;
    SourceBusEditor::setFactory(Kind::audio, [] { return std::make_unique<AudioDeviceEditor>(); });
    SourceBusEditor::setFactory(Kind::generator, [] { return std::make_unique<AUSourceEditor>(); });
    SourceBusEditor::setFactory(Kind::instrument, [] { return std::make_unique<MIDIDeviceEditor>(); });
    SourceBusEditor::setFactory(Kind::sideChain, [] { return std::make_unique<SideChainBusEditor>(); });
    KRVInsertsSectionView::setSideChainEditorOpener([](Track& track, std::int64_t insertIndex) {
        // The unit, the owning bus or a TrackDocument behind it may be absent; the request then
        // does nothing.
        CAAudioUnit* unit = track.insertEffectAtIndex(insertIndex);
        Bus* bus = track.ownerBus();
        auto* document = bus ? dynamic_cast<TrackDocument*>(bus->document()) : nullptr;
        if (unit && document)
            document->editSideChainsForTrack(track, *unit);
    });
    // The return type is spelled out because the lambda would otherwise yield the derived pointer
    // type. The view belongs to its Qt parent.
    setOutputChannelViewFactory([](QWidget* parent) -> OutputChannelSelection* {
        return new MultitrackAudioChannelSelectionView({{0, 0}, {440, 62}}, parent);
    });
}
