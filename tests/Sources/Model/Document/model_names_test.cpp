// The names the model shares with its observers and the answers it reads from
// its dialogs keep their values: observers in other libraries, and the Parts'
// own names, find them only under the same spelling (misspellings included).

#include "Sources/Model/Document/DocumentCallbacks.h"
#include "Sources/Model/Document/DocumentData.h"
#include "Sources/Model/Document/DocumentRecording.h"
#include "Sources/Model/Document/DocumentServices.h"
#include "Sources/Model/Document/InsertEffectManager.h"
#include "Sources/Model/Document/ModelNotifications.h"
#include "Sources/Model/Document/TrackDocument.h"
#include "Sources/Model/DataObjects/ColorScheme.h"
#include "platform/app/ModalResponse.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

namespace mn = modelnotification;

// Each constant is checked against a spelling written out by hand. Taking the second column from
// the constants would make the test pass whatever they say. Prefixes and capitals differ from row
// to row, so a new row has to be copied exactly, not formed by a pattern.
TEST(ModelNames, NotificationNamesKeepTheirSpelling)
{
    // The array takes its size from its rows, so a new constant needs only a new row. Rows hold
    // both notification names and the keys used with them, such as "sender", "Bus" and "Track".
    const struct {
        // Has to point at zero-terminated text, since the loop builds a string_view from it and
        // reads up to the terminator.
        const char* name;
        std::string_view spelt;
    } table[] = {
        {mn::kSourceNameChanged, "KRV_SourceNameChangedNotification"},
        {mn::kTrackColorWasUpdated, "KRV_TrackColorWasUpdatedNotification"},
        {mn::kBusActivationChanged, "KRV_BusActivationChangedNotification"},
        {mn::kTrackNeedsUpdate, "KRV_TrackNeedsUpdateNotification"},
        {mn::kTrackWillBeRemoved, "KRV_TrackWillBeRemovedNotification"},
        {mn::kEffectWillBeRemoved, "KRV_EffectWillBeRemovedNotification"},
        {mn::kEffectNeedsUpdate, "KRV_EffectNeedsUpdateNotification"},
        {mn::kMIDIEffectChanged, "KRV_MIDIEffectChangedNotification"},
        {mn::kMIDIEffectChangedSenderKey, "sender"},
        {mn::kBypassEffectChanged, "KRV_BypassEffectChangedNotification"},
        {mn::kTrackMuted, "TrackMutedNotification"},
        {mn::kSessionStarted, "sessionStartedNotification"},
        {mn::kSessionWillStop, "sessionWillStopNotification"},
        {mn::kMidiSourceChanged, "KRV_MidiSourceChangedNotification"},
        {mn::kSourceViewNeedsUpdate, "KRV_SourceViewNeedsUpdateNotification"},
        {mn::kSendBusCountChange, "sendBusCountChangeNotification"},
        {kDocumentLoadedNotification, "KRV_documentLoadedNotification"},
        {kDocumentWillBeRemovedNotification, "KRV_documentWillBeRemovedNotification"},
        {kDocumentNameChangedNotification, "KRV_documentNameChangedNotification"},
        {kAudioViewTrackRemovalNotification, "KRV_AudioViewTrackRemovalNotification"},
        {kAudioTrackAddedNotification, "AudioTrackAddedNotification"},
        {kDocumentTrackAddNotification, "KRV_DocumentTrackAddNotification"},
        {kDocumentSidechainBusRemovalNotification, "KRV_DocumentSidechainBusRemovalNotificaiton"},
        {kDocumentSidechainTrackRemovalNotification, "KRV_DocumentSidechainTrackRemovalNotificaiton"},
        {kAudioTrackChannelAssignmentChangedNotification, "KRV_AudioTrackChannelAssignmentChangedNotification"},
        {kEngineStateChangeNotification, "KRV_engineStateChangeNotification"},
        {kAudioOverloadNotification, "KRV_audioOverloadNotification"},
        {kDocumentBusAddNotification, "KRV_DocumentBusAddNotification"},
        {kSendBusRemovedNotification, "sendBusRemovedNotification"},
        {kUserInfoSaveNotification, "userInfoSaveNotification"},
        {kNotificationBusKey, "Bus"},
        {kNotificationTrackKey, "Track"},
        {kMetersNeedUpdatingNotification, "metersNeedUpdatingNotification"},
        {kMeterRefreshRateChangedNotification, "KRVPrefsMeterRefreshRateChangedNotification"},
        {kAudioUnitScannedNotification, "KRV_AudioUnitScannedNotification"},
        {kMusicDeviceScanCompleteNotification, "KRV_MusicDeviceScanCompleteNotification"},
        {kColorSchemeChangedNotification, "ColorSchemeChangedNotification"},
    };
    // Wrapping the name in a string_view makes this a comparison of characters; two plain char
    // pointers would be compared by address. EXPECT_EQ does not stop the loop, so one run reports
    // every row that differs, with both spellings.
    for (const auto& row : table)
        EXPECT_EQ(std::string_view(row.name), row.spelt);
}

// Two sets of constants stand for the same three answers, one in the platform layer and one in the
// model. Code that gets an answer from one set and tests it against the other works only while
// both agree.
TEST(ModelNames, DialogAnswersAreTheModalSessionAnswers)
{
    // Both sets are compared with literal numbers, not with each other, so a change made to both
    // at once still fails here.
    EXPECT_EQ(korvo::app::modalResponse::stop, -1000);
    EXPECT_EQ(korvo::app::modalResponse::abort, -1001);
    EXPECT_EQ(korvo::app::modalResponse::cont, -1002);
    EXPECT_EQ(kRunStoppedResponse, -1000);
    EXPECT_EQ(kRunAbortedResponse, -1001);
    EXPECT_EQ(kRunContinuesResponse, -1002);
}

} // namespace
