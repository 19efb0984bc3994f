#pragma once
// A view that hosts a flat list of drawn elements outside the console: it
// draws them in list order (no background of its own) and hands them the
// mouse as the console does (KRVPseudoViewHost): a press goes to each element
// in order until one takes it; that element gets the drags and the release.
//
//   auto* host = new KRVPseudoViewContainerView(frame, window);
//   host->addSubview(std::make_shared<KRVImagePseudoView>(...));
//
// When the view changes size, each element grows by the change along the
// axes its autoresizing mask names (width 2, height 16). The elements'
// frames are in the view's own coordinates, so a move of the view moves them
// with it and changes nothing else.
//
// Threads. Main thread only.

#include "Sources/MixerView/DrawnElements/KRVPseudoViewBase.h"
#include "Sources/MixerView/DrawnElements/KRVPseudoViewHost.h"
#include "platform/ui/View.h"

#include <memory>
#include <vector>

class KRVPseudoViewContainerView : public korvo::ui::View, public KRVPseudoViewHost {
public:
    explicit KRVPseudoViewContainerView(const korvo::core::Rect& frame, QWidget* parent = nullptr);
    ~KRVPseudoViewContainerView() override;

    bool isFlipped() const override { return true; }

    void addSubview(std::shared_ptr<KRVPseudoViewBase> element);
    void removeSubview(KRVPseudoViewBase* element);
    const std::vector<std::shared_ptr<KRVPseudoViewBase>>& pseudoViews() const { return mSubviews; }

    void drawRect(korvo::ui::Graphics& g, const korvo::core::Rect& dirty) override;
    void mouseDown(const korvo::ui::MouseEvent& event) override;
    void mouseDragged(const korvo::ui::MouseEvent& event) override;
    void mouseUp(const korvo::ui::MouseEvent& event) override;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    std::vector<std::shared_ptr<KRVPseudoViewBase>> mSubviews;
    QSize mElementsSize;                            // the size the elements were last fitted to
};
