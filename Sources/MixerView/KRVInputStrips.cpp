/*
 * Registers the section classes of the input strips in one call, by handing on to three class
 * families.
 */
#include "Sources/MixerView/KRVInputStrips.h"

#include "Sources/MixerView/KRVInputSourceViews.h"
#include "Sources/MixerView/KRVInsertsSectionView.h"
#include "Sources/MixerView/KRVSourceBusViews.h"

void registerInputStripClasses()
{
    KRVSourceBusViews::registerClasses();
    KRVInputSourceViews::registerClasses();
    KRVInsertsSectionView::registerSectionClass();
}
