/*
 * Recognises the console by its run-time type; a null view gives null.
 */
#include "Sources/MixerView/Sections/KRVStripConsole.h"

#include "platform/ui/View.h"

KRVStripConsole* KRVStripConsole::of(korvo::ui::View* view) { return dynamic_cast<KRVStripConsole*>(view); }
