/*
 * Supplies display names, ordering and error alerts for audio unit entries, working from the
 * component that each entry holds. Names fall back to localised placeholders, so comparisons and
 * alerts have text even for a component that reports none. The static factories wrap components as
 * shared generator or instrument entries, and the default instrument is made through the same
 * factory.
 */
#include "Sources/MixerView/DataObjects/KRVComponentWrapper.h"

#include "Sources/Document/QuilletUtilities.h"
#include "platform/app/Localization.h"

#include <QString>

namespace {

// Only the sign of Qt's result carries meaning, so it is folded to exactly -1, 0 or 1: "Reverb"
// against "reverb" gives 0. The order follows character values, not the user's locale.
int caseInsensitiveCompare(const std::string& a, const std::string& b)
{
    const int r = QString::compare(QString::fromStdString(a), QString::fromStdString(b), Qt::CaseInsensitive);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

} // namespace

KRVComponentWrapper::KRVComponentWrapper(const CAComponent& component, bool hasCustomView)
    : mComponent(component), mHasCustomView(hasCustomView)
{
}

std::string KRVComponentWrapper::name() const
{
    // Loading comes before the getters are read. An empty string counts as missing, so a blank
    // unit name still falls through to the component name.
    mComponent.LoadNames();
    if (const auto* s = mComponent.GetAUName(); s && !s->empty())
        return s->utf8();
    if (const auto* s = mComponent.GetCompName(); s && !s->empty())
        return s->utf8();
    return korvo::app::localizedString("Unnamed Audio Unit");
}

std::string KRVComponentWrapper::manufacturer() const
{
    mComponent.LoadNames();
    if (const auto* s = mComponent.GetManufacturerName(); s && !s->empty())
        return s->utf8();
    return korvo::app::localizedString("Unknown Manufacturer");
}

int KRVComponentWrapper::compare(const KRVComponentWrapper& other) const
{
    // Two units without names both compare by the placeholder, so they come out equal.
    return caseInsensitiveCompare(description(), other.description());
}

int KRVComponentWrapper::compareManufacturers(const KRVComponentWrapper& other) const
{
    return caseInsensitiveCompare(manufacturer(), other.manufacturer());
}

bool KRVComponentWrapper::supportsMIDI() const
{
    const OSType type = mComponent.Desc().componentType;
    return type == componentType::musicEffect || type == componentType::musicDevice;
}

void KRVComponentWrapper::handleComponentError(korvo::Status status, const std::string& action) const
{
    // The names are inserted as text; the composed message is then looked up as a whole.
    const std::string message =
        korvo::app::localizedString("Korvo cannot " + action + " \"" + name() + "\" because an error has occurred.");
    RunAlert(message, "Result Code: " + std::to_string(long(status)), korvo::app::localizedString("OK"));
}

std::shared_ptr<AUSource> AUSource::AUSourceWithComponent(const CAComponent& component, bool hasCustomView)
{
    return std::make_shared<AUSource>(component, hasCustomView);
}

std::shared_ptr<MusicDevice> MusicDevice::musicDeviceWithComponent(const CAComponent& component, bool hasCustomView)
{
    return std::make_shared<MusicDevice>(component, hasCustomView);
}

std::shared_ptr<MusicDevice> MusicDevice::defaultMusicDevice()
{
    const CAComponent component(componentType::musicDevice, korvo::fourcc("dls "), korvo::fourcc("nrva"));
    if (!component.IsValid())
        return nullptr;
    return musicDeviceWithComponent(component, true);
}

bool MusicDevice::isEqual(const KRVComponentWrapper& other) const
{
    // The cast admits generator entries and the instruments derived from them; a plain wrapper of
    // the same name is not equal.
    return dynamic_cast<const AUSource*>(&other) != nullptr && compare(other) == 0;
}
