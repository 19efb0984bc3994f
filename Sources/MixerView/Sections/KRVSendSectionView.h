#pragma once
// The "Sends" section of an input strip: one send row (KRVSendGainView) per
// send of the track, in the track's order, and one empty row below through
// which the user adds a send. The section is the target of its rows and turns
// their reports into edits of the track's sends; a bus that one row sends to
// is greyed out in every other row's menu, so a track sends at most once to a
// bus. The rows' bus menus follow the document's send buses through
// "sendBusAddedNotification", "sendBusRemovedNotification" and
// "SendBusNameChangedNotification" (buses of other documents are ignored).
//
// Row k lies at (x + 1, b + 2 + 34 k), b the top of the section's body; the
// content height is 34 x rows - 2.
//
// Posts "KRV_TrackNeedsUpdateNotification" (object: the section) when a send's
// mute changes.
//
// Threads. Main thread only.

#include "Sources/MixerView/Sections/KRVSectionView.h"
#include "Sources/MixerView/Sections/KRVSendGainView.h"

#include <memory>
#include <vector>

class InputTrack;
class InputBusDocument;
class SendBus;
class TrackSend;

inline constexpr const char* kSendBusNameChangedNotification = "SendBusNameChangedNotification";

class KRVSendSectionView : public KRVSectionView, public KRVSendRowTarget {
public:
    KRVSendSectionView(const Rect& frame, const SectionInfo& info, KRVTrackView* owner);
    ~KRVSendSectionView() override;

    // --- the rows' reports
    void addSend(KRVSendGainView& row) override;
    void replaceSend(KRVSendGainView& row) override;
    void removeSend(KRVSendGainView& row) override;
    void createSend(KRVSendGainView& row) override;
    void prePostChanged(KRVSendGainView& row) override;
    void muteChanged(KRVSendGainView& row) override;
    void gainChanged(KRVSendGainView& row) override;

    // --- the document's send buses
    void addSendBusToMenu(SendBus& bus);
    void removeSendBusFromMenu(SendBus& bus);
    void refreshSends(SendBus& bus, const std::string& oldName, const std::string& newName);

    void setEnabled(bool enabled) override;
    void setHidden(bool hidden) override;
    void setCollapsed(bool collapsed) override;
    void setFrame(const Rect& frame) override;

    const std::vector<std::shared_ptr<KRVSendGainView>>& rows() const { return mGainViews; }
    InputTrack* inputTrack() const;

private:
    void createSendWithTrackSend(const TrackSend* send, bool announce);
    void addNewGainItem();
    void updateMenus();
    void placeRows();
    bool isOwnBus(const SendBus& bus) const;
    InputBusDocument* document() const;
    void dirtyDocument() const;
    double bodyTop() const;

    std::vector<std::shared_ptr<KRVSendGainView>> mGainViews;
    bool mSectionEnabled = true;
    bool mSectionHidden = false;
};
