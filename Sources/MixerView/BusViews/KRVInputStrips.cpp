/*
 * Only forwards to three registration functions, one for bus views and two for sections, and keeps
 * no state of its own.
 */
#include "Sources/MixerView/BusViews/KRVInputStrips.h"

#include "Sources/MixerView/Sections/KRVInputSourceViews.h"
#include "Sources/MixerView/Sections/KRVInsertsSectionView.h"
#include "Sources/MixerView/BusViews/KRVSourceBusViews.h"

void registerInputStripClasses()
{
    KRVSourceBusViews::registerClasses();
    KRVInputSourceViews::registerClasses();
    KRVInsertsSectionView::registerSectionClass();
}
