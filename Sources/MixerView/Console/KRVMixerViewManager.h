#pragma once
// Places the bus views of one console side by side (one point apart, from
// the skin's default x), gives them the console's height, sizes the console
// to its content and widens or heightens the document window when the
// content no longer fits (widening it up to its screen's right edge); holds the selected bus view; and answers a
// section's "sectionSizeChangedNotification" by re-laying out the strips.
//
//   console->manager()->arrangeViewsWithResize(true);
//   console->manager()->selectBusView(view);
//
// Threads. Main thread only.

#include "platform/app/NotificationCenter.h"

class KRVBusView;
class MixerView;

class KRVMixerViewManager {
public:
    explicit KRVMixerViewManager(MixerView* mixer);
    ~KRVMixerViewManager();
    KRVMixerViewManager(const KRVMixerViewManager&) = delete;
    KRVMixerViewManager& operator=(const KRVMixerViewManager&) = delete;

    void arrangeViewsWithResize(bool resize);
    void adjustViewHeights();
    void selectBusView(KRVBusView* view);
    KRVBusView* selectedView() const { return mSelectedView; }
    // The selection goes when its view goes.
    void forgetView(const KRVBusView* view);
    void sizeChanged(const void* sectionObject);

private:
    MixerView* mMixer;
    KRVBusView* mSelectedView = nullptr;
    korvo::app::NotificationCenter::Observation mSizeObservation;
};
