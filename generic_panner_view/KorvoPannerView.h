#pragma once
// The editor the inspector shows as "Generic Panner View" for panner units
// ('aupn'): the unit's name and maker, a surround panner control for
// azimuth, distance and elevation, a distance-attenuation curve with a point
// for gain and reference distance, fields for the panner parameters and,
// below them, the unit's generic editor. Dragging a control sets the unit's
// parameters; changes made anywhere (another editor, the fields, a preset)
// move the controls back. While a person holds a control of the azimuth,
// elevation or distance anywhere (the knob here, a slider of a generic
// editor, a plug-in editor's control), the surround panner control is
// highlighted; the view's own controls announce the gestures of the
// parameters they hold (EventListener.h).
//
//   KorvoPannerView* view = KorvoPannerView::AUPannerViewWithAudioUnit(panner);   // the caller owns it
//   ... later, the same view for another panner unit:
//   view->setAudioUnit(otherPanner);
//
// The view is made from the interface file "KRVGenericPannerView". It lets go
// of the unit when it is taken out of its parent; whoever shows it again
// binds the unit again with setAudioUnit.
//
// Threads. Main thread.

#include "generic_panner_view/KorvoAttenuationView.h"
#include "generic_panner_view/KorvoSurroundPannerView.h"
#include "platform/app/NotificationCenter.h"
#include "platform/audiounit/EventListener.h"
#include "platform/audiounit/ParameterListener.h"
#include "platform/ui/Responder.h"
#include "platform/ui/View.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QScrollArea;

namespace korvo::au {
class Unit;
}
namespace korvo::ui {
class GenericView;
}

// The public type of the panner view.
class KorvoPannerView : public korvo::ui::View {
public:
    using korvo::ui::View::View;
    // A new view for the unit; null when its interface file cannot be made.
    static KorvoPannerView* AUPannerViewWithAudioUnit(korvo::au::Unit* unit);
    virtual void setAudioUnit(korvo::au::Unit* unit) {}
    virtual korvo::au::Unit* audioUnit() const { return nullptr; }
};

// The owner of the interface file while it is made.
class KorvoPannerViewLoader : public korvo::ui::Responder {
public:
    // The view the file made, bound to the unit; null (and a log line) when
    // the file cannot be made.
    KorvoPannerView* uiViewForAudioUnit(korvo::au::Unit* unit);
    KorvoPannerView* uiView = nullptr; // outlet
};

class KorvoPannerViewPriv : public KorvoPannerView {
public:
    explicit KorvoPannerViewPriv(QWidget* parent = nullptr);
    ~KorvoPannerViewPriv() override;

    bool isFlipped() const override { return true; }
    void setAudioUnit(korvo::au::Unit* unit) override;
    korvo::au::Unit* audioUnit() const override { return mAudioUnit; }
    const korvo::ui::ActionTable* actionTable() const override;
    bool acceptsFirstResponder() const override { return true; }

    // Outlets set by the interface file.
    QLabel* unitNameTextField = nullptr;
    QLabel* manufacturerTextField = nullptr;
    QLineEdit* azimuthTextField = nullptr;
    QLineEdit* distanceTextField = nullptr;
    QLineEdit* elevationTextField = nullptr;
    QLineEdit* gainTextField = nullptr;
    QLineEdit* referenceDistanceTextField = nullptr;
    KorvoSurroundPannerView* pannerView = nullptr;
    KorvoAttenuationView* attenuationView = nullptr;
    korvo::ui::View* parametersView = nullptr;
    QScrollArea* parameterScrollView = nullptr;

    // The text-field actions: the sender's value on its parameter.
    void changeAzimuth(const korvo::ui::Sender& sender);
    void changeDistance(const korvo::ui::Sender& sender);
    void changeElevation(const korvo::ui::Sender& sender);
    void changeGain(const korvo::ui::Sender& sender);
    void changeReferenceDistance(const korvo::ui::Sender& sender);

    // The generic editor in the parameter area (null when none could be made).
    korvo::ui::GenericView* genericView() const { return mGenericView; }
    // Reads every panner parameter into the controls.
    void synchronizeUIWithParameterValues();
    void updateAttenuationCurve();

protected:
    void mouseDown(const korvo::ui::MouseEvent& event) override;
    bool event(QEvent* e) override;

private:
    void addListeners();
    void removeListeners();
    void parameterChanged(korvo::au::ParameterID id, korvo::au::Float32 value);
    void setParameter(korvo::au::ParameterID id, korvo::au::Float32 value, QLineEdit* field);
    void fieldChanged(QLineEdit* field, korvo::au::ParameterID id);
    static void listenerProc(void* refCon, void* object, const korvo::au::ParameterAddress& parameter,
                             korvo::au::Float32 value);
    static void gestureProc(void* refCon, void* object, const korvo::au::UnitEvent& event, std::uint64_t hostTime,
                            korvo::au::Float32 value);
    // Announces the begin (held) or end of a gesture of each parameter.
    void announceGesture(std::initializer_list<korvo::au::ParameterID> parameters, bool held);
    korvo::au::Float32 read(korvo::au::ParameterID id);

    korvo::au::Unit* mAudioUnit = nullptr;
    std::unique_ptr<korvo::au::ParameterListener> mListener;
    std::unique_ptr<korvo::au::EventListener> mGestureListener;
    std::vector<korvo::app::NotificationCenter::Observation> mObservations;
    std::vector<std::uint8_t> mAttenuationData;
    korvo::ui::GenericView* mGenericView = nullptr;
};
