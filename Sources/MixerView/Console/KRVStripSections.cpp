/*
 * Fills the track view's table of section classes, pairing each class name with a function that
 * makes the section. It holds no state of its own: the table belongs to the track view, and the
 * output bus views are registered by a call at the end.
 */
#include "Sources/MixerView/Console/KRVStripSections.h"

#include "Sources/MixerView/PanAndVolume/KRVInputVolumeSectionView.h"
#include "Sources/MixerView/BusViews/KRVOutputBusViews.h"
#include "Sources/MixerView/Sections/KRVOutputSourceView.h"
#include "Sources/MixerView/PanAndVolume/KRVOutputVolumeSectionView.h"
#include "Sources/MixerView/PanAndVolume/KRVPannerSectionView.h"
#include "Sources/MixerView/Sections/KRVSendSectionView.h"
#include "Sources/MixerView/Sections/KRVSourceSectionView.h"
#include "Sources/MixerView/BusViews/KRVTrackView.h"
#include "Sources/MixerView/PanAndVolume/KRVVolumeSectionView.h"

// Each string is the key under which a section is later found, so renaming a class here without
// changing the names that ask for it would leave those sections unmatched.
void registerStripSections()
{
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
