#pragma once
// Registers the strip section classes of this library with the track view
// (KRVTrackView::registerSectionClass), so that strips build them from the
// skin. The console calls it before it builds strips; calling it again does
// no harm.
//
// Threads. Main thread only.

void registerStripSections();
