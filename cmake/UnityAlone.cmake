# Sources that a unity build compiles on their own (see cmake/Korvo.cmake).
# Each declares at file scope, most often in an anonymous namespace, a name
# that another source of its library or test executable declares too (a
# helper such as registerInterfaceFile or centre, a key constant, a fixture
# type), or takes a name that a neighbour's `using namespace` brings in as a
# local's: in one translation unit the two would clash. Of each group of
# sources sharing such a name one stays in the batches.
#
# A unity build that fails with "redefinition of", "conflicting declaration",
# "ambiguating new declaration" or "shadows a global declaration" between two
# sources names one of them here.
korvo_unity_alone(
  Sources/AUInspector/AUInspector.cpp
  Sources/AUInspector/AUStripManager.cpp
  Sources/AUInspector/HostedEditors/MIDIViewClasses/MIDIThruParamsEditor.cpp
  Sources/AUInspector/HostedEditors/MIDIViewClasses/MusicEffectEditor.cpp
  Sources/AUInspector/KRVLibraryWindowController.cpp
  Sources/AUInspector/StripInspectorController.cpp
  Sources/ApplicationClasses/AppController.cpp
  Sources/ApplicationClasses/ColorPaneController.cpp
  Sources/ApplicationClasses/ColorRamp.cpp
  Sources/ApplicationClasses/CommandBinding.cpp
  Sources/ApplicationClasses/ControlSurfaceSimController.cpp
  Sources/ApplicationClasses/DevicePaneController.cpp
  Sources/ApplicationClasses/GeneralPaneControllers.cpp
  Sources/ApplicationClasses/KRVDeviceRemapController.cpp
  Sources/ApplicationClasses/KRVDocConfigAssistantController.cpp
  Sources/ApplicationClasses/KRVLatencyWindowController.cpp
  Sources/ApplicationClasses/KRVMidiMappingController.cpp
  Sources/ApplicationClasses/TransportWindowController.cpp
  Sources/MixerView/BusViews/KRVBusView.cpp
  Sources/MixerView/BusViews/KRVOutputBusViews.cpp
  Sources/MixerView/Console/RemoteControlHandler.cpp
  Sources/MixerView/Editors/OutputEditor/MasterOutputEditorController.cpp
  Sources/MixerView/PanAndVolume/KRVOutputVolumeSectionView.cpp
  Sources/MixerView/PanAndVolume/KRVPannerSectionView.cpp
  Sources/MixerView/PanAndVolume/KRVVolumeSectionView.cpp
  Sources/MixerView/Sections/KRVOutputSourceView.cpp
  Sources/MixerView/Sections/KRVSourceSectionView.cpp
  Sources/MixerView/Sections/StripInspectorManager.cpp
  Sources/MixerView/Skin/ColorData.cpp
  Sources/Model/DataObjects/Bus.cpp
  Sources/Model/DataObjects/ColorScheme.cpp
  Sources/Model/DataObjects/InputBus.cpp
  Sources/Model/DataObjects/MasterBus.cpp
  Sources/Model/DataObjects/SendBus.cpp
  Sources/Model/Document/AppDeviceManager.cpp
  Sources/Model/Document/AudioDeviceFunctions.cpp
  Sources/Model/Document/DocumentData.cpp
  Sources/Model/Document/QuilletUtilities.cpp
  Sources/source_editors/editors/AUChannelSubEditors.cpp
  Sources/source_editors/editors/AUSourceEditor.cpp
  Sources/source_editors/editors/AddAUSourceController.cpp
  Sources/source_editors/editors/AddMIDITrackController.cpp
  Sources/source_editors/editors/DeviceEditor.cpp
  Sources/source_editors/editors/KRVMultichannelConfiguration.cpp
  engine/CAEClock.cpp
  engine/CAEDocumentInspection.cpp
  engine/CAEPannerValues.cpp
  engine/CAESessionPropertyList.cpp
  engine/CAEffectStripPropertyList.cpp
  generic_panner_view/KorvoSurroundPannerView.cpp
  platform/audiounit/EventListener.cpp
  platform/core/Color.cpp
  platform/core/PropertyList.cpp
  tests/Sources/AUInspector/HostedEditors/midi_map_rows_test.cpp
  tests/Sources/AUInspector/inspector_document_test.cpp
  tests/Sources/ApplicationClasses/application_object_test.cpp
  tests/Sources/MixerView/BusViews/track_view_test.cpp
  tests/Sources/MixerView/Console/background_container_test.cpp
  tests/Sources/MixerView/Controls/fader_test.cpp
  tests/Sources/MixerView/Controls/popup_buttons_test.cpp
  tests/Sources/MixerView/Controls/remote_binding_test.cpp
  tests/Sources/MixerView/DrawnElements/colour_pseudo_views_test.cpp
  tests/Sources/MixerView/DrawnElements/image_pseudo_view_test.cpp
  tests/Sources/MixerView/PanAndVolume/input_strips_test.cpp
  tests/Sources/MixerView/PanAndVolume/output_button_group_test.cpp
  tests/Sources/MixerView/PanAndVolume/volume_section_test.cpp
  tests/Sources/MixerView/Sections/section_view_test.cpp
  tests/Sources/MixerView/Skin/skin_records_test.cpp
  tests/Sources/Model/Document/insert_effect_manager_test.cpp
  tests/Sources/source_editors/editors/add_sheets_test.cpp
  tests/Sources/source_editors/editors/bus_editors_test.cpp
  tests/Sources/source_editors/editors/side_chain_editor_test.cpp
  tests/engine/CAEClock_test.cpp
  tests/engine/CAEOutputBusChannels_test.cpp
  tests/engine/CAEPannerValues_test.cpp
  tests/engine/DeviceInput_test.cpp
  tests/engine/HostileDocuments_test.cpp
  tests/engine/SessionPropertyListRoundTrip_test.cpp
  tests/engine/utility/CAAUParameter_test.cpp
  tests/engine/utility/CAAudioChannelLayout_test.cpp
  tests/engine/utility/CAComponent_test.cpp
  tests/platform/audiounit/event_listener_test.cpp
  tests/platform/ui/controls_test.cpp
  tests/platform/units/built_in_units_test.cpp
  tests/platform/units/gm_instrument_test.cpp
  tests/platform/units/matrix_mixer_test.cpp
  tests/platform/units/panner_test.cpp
)
