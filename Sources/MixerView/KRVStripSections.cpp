/*
 * Fills KRVTrackView's table of section classes, tying eight class names to the factories that
 * build them, and then lets the output bus views register theirs. The names are plain string keys
 * that the compiler cannot check against the classes, so renaming a class means updating its
 * string and whatever looks it up.
 */
#include "Sources/MixerView/KRVStripSections.h"

#include "Sources/MixerView/KRVInputVolumeSectionView.h"
#include "Sources/MixerView/KRVOutputBusViews.h"
#include "Sources/MixerView/KRVOutputSourceView.h"
#include "Sources/MixerView/KRVOutputVolumeSectionView.h"
#include "Sources/MixerView/KRVPannerSectionView.h"
#include "Sources/MixerView/KRVSendSectionView.h"
#include "Sources/MixerView/KRVSourceSectionView.h"
#include "Sources/MixerView/KRVTrackView.h"
#include "Sources/MixerView/KRVVolumeSectionView.h"

void registerStripSections()
{
    // KRVStandInVolumeSection uses this same name. Once the entry exists, its
    // registerUnlessRegistered() finds the name taken and leaves it alone.
    KRVTrackView::registerSectionClass("KRVVolumeSectionView", makeSection<KRVVolumeSectionView>);
    KRVTrackView::registerSectionClass("KRVInputVolumeSectionView", makeSection<KRVInputVolumeSectionView>);
    KRVTrackView::registerSectionClass("KRVSendVolumeSectionView", makeSection<KRVSendVolumeSectionView>);
    KRVTrackView::registerSectionClass("KRVOutputVolumeSectionView", makeSection<KRVOutputVolumeSectionView>);
    KRVTrackView::registerSectionClass("KRVPannerSectionView", makeSection<KRVPannerSectionView>);
    KRVTrackView::registerSectionClass("KRVSendSectionView", makeSection<KRVSendSectionView>);
    KRVTrackView::registerSectionClass("KRVSourceSectionView", makeSection<KRVSourceSectionView>);
    KRVTrackView::registerSectionClass("KRVSendSourceView", makeSection<KRVSendSourceView>);
    registerOutputBusViews(); // the output source section, the output and send bus views
}
