/*
 * Holds one process-wide pointer, null until set; setShared() does not take ownership.
 */
#include "Sources/MixerView/KRVStripLearn.h"

namespace {
KRVStripLearn* gStripLearn = nullptr; // main thread
}

KRVStripLearn* KRVStripLearn::shared() { return gStripLearn; }

void KRVStripLearn::setShared(KRVStripLearn* learn) { gStripLearn = learn; }
