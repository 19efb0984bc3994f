#pragma once
// The bus views of the output bus (KRVMasterBusView) and of the send buses
// (KRVSendBusView). A double click on the title band opens the bus's sheet;
// when it ends with OK the view applies it:
//  - output bus: output names, bus colour, the output device (the session is
//    stopped around the change and started again when it was running) and,
//    when it differs from the session's, the device channel map;
//  - send bus: name, colour and channel count; a new name is announced with
//    "SendBusNameChangedNotification" whose userInfo holds "Prev Send Name",
//    "New Send Name" and "Send Bus" (a Number holding the bus's address).
// A change of the output device's channels is announced for each output track
// with "KRV_AudioTrackChannelAssignmentChangedNotification" (object: the track;
// the name is the model's, ModelNotifications.h).
// One sheet controller per class serves all its views; it lives from opening
// to the end of the sheet, and goes at the program's end at the latest
// (releaseOutputBusEditors).
//
// Threads. Main thread only.

#include "Sources/MixerView/BusViews/KRVBusView.h"
#include "Sources/Model/Document/ModelNotifications.h"
#include "platform/audiodevice/DeviceTypes.h"
#include "platform/core/Status.h"

class MasterBus;
class SendBus;
class MasterOutputEditorController;
class SendEditorController;

// The output and send bus sheets' controllers go now: at the program's end,
// after its event loop, while the application and its windows live.
void releaseOutputBusEditors();

class KRVMasterBusView : public KRVBusView {
public:
    using KRVBusView::KRVBusView;
    ~KRVMasterBusView() override;

    MasterBus* masterBus() const;
    void invokeEditor(KRVPseudoViewBase* sender) override;
    void sheetDidEndShouldEditBus(int returnCode);
    // Every output track recomputes its source name.
    void updateFaderNames();
    // Switches the bus's session to the device; nothing when it is on it
    // already. A failure is logged and leaves the session where it was.
    static korvo::Status changeMasterBusDeviceID(korvo::device::DeviceID device, MasterBus& bus);

    // The class's sheet controller while a sheet is open (tests).
    static MasterOutputEditorController* sharedEditor();
};

class KRVSendBusView : public KRVBusView {
public:
    using KRVBusView::KRVBusView;
    ~KRVSendBusView() override;

    SendBus* sendBus() const;
    void invokeEditor(KRVPseudoViewBase* sender) override;
    void sheetDidEndShouldEditBus(int returnCode);

    static SendEditorController* sharedEditor();
};
