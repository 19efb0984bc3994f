/*
 * Builds the panner editor in code and keeps its controls in step with one audio unit. The loader
 * runs the registered builder, takes the finished view and binds the unit through setAudioUnit,
 * which drops the old connections, makes new ones and reads the parameters. Typed values and drags
 * travel through setParameter to the unit; changes the unit reports come back through listenerProc
 * to parameterChanged, which moves the controls. Both directions rely on mAudioUnit, which
 * removeListeners clears, so a new unit has to be assigned after removeListeners and before
 * addListeners.
 */
#include "generic_panner_view/KorvoPannerView.h"

#include "platform/audiounit/Registry.h"
#include "platform/audiounit/Unit.h"
#include "platform/core/Assert.h"
#include "platform/core/Log.h"
#include "platform/ui/Control.h"
#include "platform/ui/GenericView.h"
#include "platform/ui/InterfaceBuilder.h"
#include "platform/ui/Window.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QScrollArea>
#include <QScrollBar>

namespace au = korvo::au;
namespace ui = korvo::ui;
using au::pannerParameter::azimuth;
using au::pannerParameter::coordScale;
using au::pannerParameter::distance;
using au::pannerParameter::elevation;
using au::pannerParameter::gain;
using au::pannerParameter::refDistance;

namespace {

constexpr const char* kInterfaceFile = "KRVGenericPannerView";
// The order in which the parameters are listened to and read.
constexpr au::ParameterID kListenedParameters[] = {azimuth, elevation, gain, distance, refDistance, coordScale};

// Fixed notation, so 45 is shown with two zeros after the locale's decimal sign.
QString numberText(double value) { return numberLocale().toString(value, 'f', 2); }

void registerInterfaceFile()
{
    // The initialiser of the static runs on the first call only, so later views reuse the builder
    // instead of adding it again under the same key.
    static const bool registered = [] {
        ui::InterfaceRegistry::shared().add(kInterfaceFile, [](ui::InterfaceLoader& file) {
            auto& owner = file.owner<KorvoPannerViewLoader>();
            // Made without a parent, so no widget owns it; the plain pointer travels through
            // uiView to the caller.
            auto* view = new KorvoPannerViewPriv();
            view->resize(610, 470);
            view->unitNameTextField = new QLabel(view);
            view->unitNameTextField->setGeometry(12, 8, 586, 18);
            view->manufacturerTextField = new QLabel(view);
            view->manufacturerTextField->setGeometry(12, 26, 586, 18);
            view->pannerView = new KorvoSurroundPannerView({{12, 52}, {200, 200}}, view);
            view->attenuationView = new KorvoAttenuationView({{228, 52}, {370, 200}}, view);

            // The pointer to member lets the loop below store each new field in its own outlet.
            // The action string has to equal a name in actionTable().
            struct Field {
                const char* label;
                QLineEdit* KorvoPannerViewPriv::*outlet;
                const char* action;
            };
            const Field fields[] = {
                {"Azimuth", &KorvoPannerViewPriv::azimuthTextField, "changeAzimuth:"},
                {"Distance", &KorvoPannerViewPriv::distanceTextField, "changeDistance:"},
                {"Elevation", &KorvoPannerViewPriv::elevationTextField, "changeElevation:"},
                {"Gain", &KorvoPannerViewPriv::gainTextField, "changeGain:"},
                {"Ref. Distance", &KorvoPannerViewPriv::referenceDistanceTextField, "changeReferenceDistance:"},
            };
            // Columns are 118 apart, which gives left edges of 12, 130, 248, 366 and 484; the last
            // label ends at 594, inside the width of 610.
            int x = 12;
            for (const Field& f : fields) {
                auto* label = new QLabel(f.label, view);
                label->setGeometry(x, 262, 110, 16);
                auto* field = new QLineEdit(view);
                field->setGeometry(x, 280, 100, 22);
                field->setAlignment(Qt::AlignRight);
                ui::connectAction(field, &QLineEdit::editingFinished, view, f.action);
                view->*(f.outlet) = field;
                x += 118;
            }
            view->parametersView = new ui::View(view);
            view->parametersView->setGeometry(12, 314, 592, 146);
            view->parameterScrollView = new QScrollArea(view->parametersView);
            view->parameterScrollView->setGeometry(0, 0, 592, 146);
            view->parameterScrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            view->parameterScrollView->setFrameShape(QFrame::NoFrame);
            // uiViewForAudioUnit takes a uiView that is still null after the load as a failure.
            owner.uiView = view;
            file.awakes(*view);
        });
        return true;
    }();
    (void)registered;
}

} // namespace

// --- making the view -----------------------------------------------------------------------------

KorvoPannerView* KorvoPannerView::AUPannerViewWithAudioUnit(au::Unit* unit)
{
    // The loader is needed only during the build and can live on the stack; the view has no parent
    // and outlives it.
    KorvoPannerViewLoader loader;
    return loader.uiViewForAudioUnit(unit);
}

KorvoPannerView* KorvoPannerViewLoader::uiViewForAudioUnit(au::Unit* unit)
{
    // There is no generic panner interface of the platform to prefer on this
    // system: the view's own interface file is made.
    registerInterfaceFile();
    auto loaded = ui::InterfaceRegistry::shared().load(kInterfaceFile, *this);
    if (!loaded || !uiView) {
        korvo::core::systemLog("Unable to load nib for view.");
        return nullptr;
    }
    KorvoPannerView* view = uiView;
    // Bound only after the load, because setAudioUnit writes to the labels, the two controls and
    // the scroll view without checking the outlets for null.
    view->setAudioUnit(unit);
    uiView = nullptr;
    return view;
}

// --- the view ------------------------------------------------------------------------------------------

KorvoPannerViewPriv::KorvoPannerViewPriv(QWidget* parent) : KorvoPannerView(parent) {}

// Uses the same scope and index as the registrations in addListeners. Without a unit nothing is
// sent, so the controls may call it at any time.
void KorvoPannerViewPriv::announceGesture(std::initializer_list<au::ParameterID> parameters, bool held)
{
    if (!mAudioUnit)
        return;
    for (au::ParameterID id : parameters)
        au::notifyParameterGesture(held ? au::UnitEvent::beginGesture(mAudioUnit, id, au::Scope::global, 0)
                                        : au::UnitEvent::endGesture(mAudioUnit, id, au::Scope::global, 0));
}

// The callbacks hold a plain this, so they are cut before the members go. The child controls are
// destroyed later, by the QWidget destructor, and by then have no onHeld left to call.
KorvoPannerViewPriv::~KorvoPannerViewPriv() { removeListeners(); }

const ui::ActionTable* KorvoPannerViewPriv::actionTable() const
{
    // Built on the first call and kept for the life of the process, so the returned pointer stays
    // valid. The names are the strings the interface builder passes to connectAction; change both
    // together.
    static const ui::ActionTable table(
        View::actionTable(), {
                                 ui::action("changeAzimuth:", &KorvoPannerViewPriv::changeAzimuth),
                                 ui::action("changeDistance:", &KorvoPannerViewPriv::changeDistance),
                                 ui::action("changeElevation:", &KorvoPannerViewPriv::changeElevation),
                                 ui::action("changeGain:", &KorvoPannerViewPriv::changeGain),
                                 ui::action("changeReferenceDistance:", &KorvoPannerViewPriv::changeReferenceDistance),
                             });
    return &table;
}

// Rebinds the whole view. A null unit is accepted: the labels become empty, the generic editor
// goes, and the parameter fields keep their last text.
void KorvoPannerViewPriv::setAudioUnit(au::Unit* unit)
{
    // Comes before the assignment because it sets mAudioUnit to null; the other way round the new
    // unit would be lost at once.
    removeListeners();
    mAudioUnit = unit;

    std::string name, maker;
    if (unit && unit->component()) {
        const std::string full = unit->component()->name();
        // The maker is what stands before the first colon: "Maker: Wide Panner" gives "Maker" and
        // "Wide Panner". Without a colon the whole text is the unit's name and the maker label
        // stays empty; with nothing but spaces after the colon the name is empty.
        if (const auto colon = full.find(':'); colon != std::string::npos) {
            maker = full.substr(0, colon);
            const auto start = full.find_first_not_of(' ', colon + 1);
            name = start == std::string::npos ? std::string() : full.substr(start);
        } else {
            name = full;
        }
    }
    unitNameTextField->setText(name.empty() ? QString() : QString::fromStdString("Panner Unit: " + name));
    manufacturerTextField->setText(maker.empty() ? QString() : QString::fromStdString("Manufacturer: " + maker));

    addListeners();

    // The unit's generic editor below the controls.
    if (mGenericView) {
        // takeWidget hands ownership back from the scroll area, so the delete that follows is the
        // only one.
        parameterScrollView->takeWidget();
        delete mGenericView;
        mGenericView = nullptr;
    }
    if (unit) {
        mGenericView = new ui::GenericView(unit, ui::GenericView::properties | ui::GenericView::parameters);
        // The scroll area owns the editor from here on; mGenericView is kept to find it at the
        // next rebinding.
        parameterScrollView->setWidget(mGenericView);
        // An editor taller than the area, 146 as built, shows its scroll bar permanently.
        parameterScrollView->setVerticalScrollBarPolicy(mGenericView->height() > parameterScrollView->height()
                                                            ? Qt::ScrollBarAlwaysOn
                                                            : Qt::ScrollBarAsNeeded);
        parameterScrollView->verticalScrollBar()->setValue(0);
    }

    // A unit gets its curve anew, even when the last one had none.
    attenuationView->setEnabled(true);
    // Has to follow the enabling above: a curve that cannot be read disables the attenuation view
    // again, and that result must be the one that lasts.
    synchronizeUIWithParameterValues();
}

void KorvoPannerViewPriv::addListeners()
{
    if (mAudioUnit) {
        // this serves both as the refCon that listenerProc casts back and as the object each
        // address is registered for. If no listener comes out of create, mListener is null and the
        // loop adds nothing.
        au::ParameterListener::create(&KorvoPannerViewPriv::listenerProc, this,
                                      au::ParameterListener::Dispatch::mainRunLoop, 0.05, mListener);
        for (au::ParameterID id : kListenedParameters)
            if (mListener)
                mListener->addParameter(this, {mAudioUnit, id, au::Scope::global, 0});
        // Gestures of each parameter, the begin before the end, so that a
        // press and release within one interval end unhighlighted.
        au::EventListener::create(&KorvoPannerViewPriv::gestureProc, this, 0.05, 0.05, mGestureListener);
        for (au::ParameterID id : kListenedParameters)
            if (mGestureListener) {
                mGestureListener->addEventType(this, au::UnitEvent::beginGesture(mAudioUnit, id, au::Scope::global, 0));
                mGestureListener->addEventType(this, au::UnitEvent::endGesture(mAudioUnit, id, au::Scope::global, 0));
            }
    }
    // Asks changingElevation() at the press and again at the release, so the control has to keep
    // that answer until its release call has returned. Otherwise the begin and the end would name
    // different parameters.
    pannerView->onHeld = [this](bool held) {
        if (pannerView->changingElevation())
            announceGesture({elevation}, held);
        else
            announceGesture({azimuth, distance}, held);
    };
    attenuationView->onHeld = [this](bool held) { announceGesture({gain, refDistance}, held); };
    auto& center = korvo::app::NotificationCenter::defaultCenter();
    // These are installed even when there is no unit, since setParameter then returns early. They
    // capture this and last until removeListeners clears mObservations.
    mObservations.push_back(center.observe(kPannerAngleChangedNotification, pannerView,
                                           [this](const korvo::app::Notification&) {
                                               setParameter(azimuth, au::Float32(pannerView->angle()), azimuthTextField);
                                           }));
    mObservations.push_back(center.observe(kPannerDistanceChangedNotification, pannerView,
                                           [this](const korvo::app::Notification&) {
                                               setParameter(distance, au::Float32(pannerView->distance()),
                                                            distanceTextField);
                                           }));
    mObservations.push_back(center.observe(kPannerAngleAndDistanceChangedNotification, pannerView,
                                           [this](const korvo::app::Notification&) {
                                               setParameter(azimuth, au::Float32(pannerView->angle()), azimuthTextField);
                                               setParameter(distance, au::Float32(pannerView->distance()),
                                                            distanceTextField);
                                           }));
    mObservations.push_back(center.observe(kPannerElevationChangedNotification, pannerView,
                                           [this](const korvo::app::Notification&) {
                                               // The control holds elevation as a fraction from -1
                                               // to 1 and the parameter is ninety times that: 0.5
                                               // is sent as 45. parameterChanged divides by 90 on
                                               // the way back.
                                               setParameter(elevation, au::Float32(pannerView->elevation() * 90),
                                                            elevationTextField);
                                           }));
    mObservations.push_back(center.observe(kAttenuationDataChangedNotification, attenuationView,
                                           [this](const korvo::app::Notification&) {
                                               setParameter(gain, au::Float32(attenuationView->gain()), gainTextField);
                                               setParameter(refDistance,
                                                            au::Float32(attenuationView->referenceDistance()),
                                                            referenceDistanceTextField);
                                           }));
}

// May run several times in a row, as when a view taken out of its parent is bound again: resetting
// empty pointers and clearing an empty vector change nothing. The unit itself is not deleted, only
// forgotten.
void KorvoPannerViewPriv::removeListeners()
{
    mGestureListener.reset();
    mListener.reset();
    // The outlets are still null in a view that is destroyed before the builder has filled them.
    if (pannerView)
        pannerView->onHeld = nullptr;
    if (attenuationView)
        attenuationView->onHeld = nullptr;
    mAudioUnit = nullptr;
    mObservations.clear();
}

bool KorvoPannerViewPriv::event(QEvent* e)
{
    // Taken out of its parent: the view lets go of its unit and its curve.
    if (e->type() == QEvent::ParentChange && !parentWidget()) {
        removeListeners();
        // An empty buffer stops updateAttenuationCurve from asking for data;
        // synchronizeUIWithParameterValues prepares it again at the next binding.
        mAttenuationData.clear();
    }
    return KorvoPannerView::event(e);
}

void KorvoPannerViewPriv::mouseDown(const ui::MouseEvent& event)
{
    KorvoPannerView::mouseDown(event);
    if (ui::Window* w = window())
        w->makeFirstResponder(this);
}

au::Float32 KorvoPannerViewPriv::read(au::ParameterID id)
{
    au::Float32 value = 0;
    // Having no unit counts as badArgument and trips the assertion below, so callers have to make
    // sure that one is bound.
    const korvo::Status s = mAudioUnit ? mAudioUnit->getParameter(id, au::Scope::global, 0, value)
                                       : korvo::status::badArgument;
    KORVO_ASSERT(s == korvo::status::ok, "a panner parameter cannot be read");
    return value;
}

// The common way to the unit for typed values and drags. The field is passed along as the sender
// and then rewritten, so a typed "45" takes on the two-decimal form.
void KorvoPannerViewPriv::setParameter(au::ParameterID id, au::Float32 value, QLineEdit* field)
{
    if (!mAudioUnit)
        return;
    const korvo::Status s =
        au::setParameterAndNotify(mListener.get(), field, {mAudioUnit, id, au::Scope::global, 0}, value);
    KORVO_ASSERT(s == korvo::status::ok, "a panner parameter cannot be set");
    if (field)
        field->setText(numberText(value));
}

void KorvoPannerViewPriv::fieldChanged(QLineEdit* field, au::ParameterID id)
{
    bool ok = false;
    // The default locale is tried first, so "0,5" is read where the comma is the decimal sign;
    // QString::toFloat then tries the C locale with its point. Text that neither can read, an
    // empty field included, leaves both the parameter and the text alone.
    au::Float32 value = QLocale().toFloat(field->text(), &ok);
    if (!ok)
        value = field->text().toFloat(&ok);
    if (ok)
        setParameter(id, value, field);
}

// The actions ignore the sender and read their own outlet, so each stays tied to one field and one
// parameter.
void KorvoPannerViewPriv::changeAzimuth(const ui::Sender&) { fieldChanged(azimuthTextField, azimuth); }
void KorvoPannerViewPriv::changeDistance(const ui::Sender&) { fieldChanged(distanceTextField, distance); }
void KorvoPannerViewPriv::changeElevation(const ui::Sender&) { fieldChanged(elevationTextField, elevation); }
void KorvoPannerViewPriv::changeGain(const ui::Sender&) { fieldChanged(gainTextField, gain); }
void KorvoPannerViewPriv::changeReferenceDistance(const ui::Sender&)
{
    fieldChanged(referenceDistanceTextField, refDistance);
}

void KorvoPannerViewPriv::listenerProc(void* refCon, void*, const au::ParameterAddress& parameter, au::Float32 value)
{
    static_cast<KorvoPannerViewPriv*>(refCon)->parameterChanged(parameter.id, value);
}

void KorvoPannerViewPriv::gestureProc(void* refCon, void*, const au::UnitEvent& event, std::uint64_t, au::Float32)
{
    auto* self = static_cast<KorvoPannerViewPriv*>(refCon);
    // Gestures of the other listened parameters arrive here too but do not touch the highlight. A
    // begin turns it on, and any other kind turns it off.
    if (event.property == azimuth || event.property == elevation || event.property == distance)
        self->pannerView->setHighlighted(event.kind == au::EventKind::beginParameterChangeGesture);
}

// Moves the controls without writing to the unit: setAngle, setDistance and setElevation post no
// notification, so a value that came from the unit is not sent back by the panner control.
void KorvoPannerViewPriv::parameterChanged(au::ParameterID id, au::Float32 value)
{
    switch (id) {
    case gain:
        gainTextField->setText(numberText(value));
        attenuationView->setGain(value);
        updateAttenuationCurve();
        break;
    case azimuth:
        azimuthTextField->setText(numberText(value));
        pannerView->setAngle(value);
        break;
    case elevation:
        elevationTextField->setText(numberText(value));
        pannerView->setElevation(value / 90);
        break;
    case distance:
        distanceTextField->setText(numberText(value));
        pannerView->setDistance(value);
        break;
    case coordScale:
        // The order matters: the scale is set first, then the buffer is prepared, then the curve
        // is read into it, because updateAttenuationCurve asks for as many bytes as the buffer
        // holds. The reference distance is read from the unit, since this call brings only the
        // scale.
        attenuationView->setMaxDistance(value);
        attenuationView->prepareAttenuationData(mAttenuationData);
        updateAttenuationCurve();
        attenuationView->setReferenceDistance(read(refDistance));
        attenuationView->setNeedsDisplay();
        break;
    case refDistance:
        referenceDistanceTextField->setText(numberText(value));
        attenuationView->setReferenceDistance(value);
        updateAttenuationCurve();
        break;
    default: break;
    }
}

void KorvoPannerViewPriv::synchronizeUIWithParameterValues()
{
    // With no unit the controls keep what they show, and read() is not reached with nothing to
    // read from.
    if (!mAudioUnit)
        return;
    const au::Float32 a = read(azimuth), e = read(elevation), g = read(gain), d = read(distance),
                      reference = read(refDistance), scale = read(coordScale);
    azimuthTextField->setText(numberText(a));
    elevationTextField->setText(numberText(e));
    gainTextField->setText(numberText(g));
    distanceTextField->setText(numberText(d));
    attenuationView->setGain(g);
    attenuationView->setMaxDistance(scale);
    attenuationView->setReferenceDistance(reference);
    referenceDistanceTextField->setText(numberText(reference));
    pannerView->setAngle(a);
    pannerView->setDistance(d);
    pannerView->setElevation(e / 90);
    attenuationView->prepareAttenuationData(mAttenuationData);
    updateAttenuationCurve();
}

void KorvoPannerViewPriv::updateAttenuationCurve()
{
    // An empty buffer, a missing unit or a failed property read all end in the disabled view
    // below. A later success here plots but does not enable it again; setAudioUnit does that.
    std::uint32_t size = std::uint32_t(mAttenuationData.size());
    if (!mAttenuationData.empty() && mAudioUnit
        && mAudioUnit->getProperty(au::property::distanceAttenuationData, au::Scope::global, 0,
                                   mAttenuationData.data(), &size)
               == korvo::status::ok) {
        attenuationView->plotAttenuationData(mAttenuationData);
        return;
    }
    attenuationView->setEnabled(false);
}
