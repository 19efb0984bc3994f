/*
 * Turns presses and releases on a drawn control into a state change followed by an action, so the
 * target finds the new state in the sender it is handed. Surface traffic shares one stored
 * binding: takeRemoteBinding sets it, localValueFromRemote converts incoming values through it and
 * sendRemoteFeedback returns local ones. The target is a raw pointer tested for null before use,
 * so it must be cleared with setTarget(nullptr) before the target is destroyed.
 */
#include "Sources/MixerView/Controls/KRVButtonBase.h"

#include "Sources/Model/Document/UserDefaultsKeys.h"
#include "Sources/MixerView/Controls/ROZRemoteBindingInfo.h"
#include "Sources/Model/DataObjects/ColorScheme.h"
#include "Sources/MixerView/DrawnElements/KRVPseudoViewHost.h"
#include "platform/app/UserDefaults.h"
#include "platform/ui/Geometry.h"

namespace {

bool modifierHeld(const korvo::ui::View* view, const char* key)
{
    // The preference holds a bit mask, and one shared bit is enough: a mask of two modifiers
    // matches when either is down, and a mask of 0 never matches.
    const auto mask = std::uint64_t(korvo::app::UserDefaults::standard().integerForKey(key));
    return (mask & KRVPseudoViewHost::currentModifierFlags(view)) != 0;
}

} // namespace

bool KRVButtonBase::learnModifierHeld() const { return modifierHeld(mViewObject, korvo::prefkey::kMIDIHotMapKeyModifier); }
bool KRVButtonBase::fineModifierHeld() const
{
    return modifierHeld(mViewObject, korvo::prefkey::kControlFineResolutionKeyModifier);
}

void KRVButtonBase::sendAction() { sendAction(mSelector); }

void KRVButtonBase::sendAction(std::string_view action)
{
    if (mTarget && !action.empty())
        mTarget->performControlAction(action, this);
}

KRVPseudoViewBase* KRVButtonBase::mouseDownAtPoint(Point p)
{
    if (!korvo::ui::pointInRect(p, mFrame))
        return nullptr;
    if (learnModifierHeld()) {
        sendAction("beginHotMap:");
    } else if (mIsEnabled && (mEntry.type == skin::pictureType::onOffPressed ||
                               mEntry.type == skin::pictureType::baseHilight)) {
        mHighlighted = true;
        invalidate();
        // Toggle before sending: handlers such as KRVCollapsableGroup::toggleCollapsedState read
        // the state the click has already produced.
        toggleState();
        sendAction();
    }
    // The press is claimed even when nothing happened yet, since a type onOff control does its
    // work in mouseUpAtPoint.
    return this;
}

void KRVButtonBase::mouseUpAtPoint(Point p)
{
    mHighlighted = false;
    if (korvo::ui::pointInRect(p, mFrame) && mIsEnabled && mEntry.type == skin::pictureType::onOff) {
        toggleState();
        sendAction();
    }
    invalidate();
}

void KRVButtonBase::beginHotMap()
{
    mHasRemoteControllerUIFocus = true;
    // Saved before setColorTint replaces it; endHotMap puts this copy back.
    mPreviousColorTint = mColorTint;
    setColorTint(ColorScheme::quilletMIDIMapHighlightColor());
    invalidate();
}

void KRVButtonBase::endHotMap()
{
    mHasRemoteControllerUIFocus = false;
    setColorTint(mPreviousColorTint);
    mPreviousColorTint.reset();
    invalidate();
}

void KRVButtonBase::updateStateFromRemoteUIControllerForAction(std::uint64_t action)
{
    if (mTarget)
        mTarget->updateControlStateForAction(std::uint32_t(action), this);
}

void KRVButtonBase::handleRemoteUIEventWithSelector(std::string_view selector, double value)
{
    if (mTarget)
        mTarget->handleRemoteUIEventWithSelector(selector, value);
}

void KRVButtonBase::takeRemoteBinding(const std::shared_ptr<ROZRemoteBindingInfo>& binding, double minimum,
                                      double maximum)
{
    // A null binding is stored and passed on too, which drops the old one here and tells the
    // target.
    mRemoteBinding = binding;
    if (mTarget)
        mTarget->setROZBindingInfo(binding);
    if (binding)
        binding->setLocalMin(minimum, maximum);
}

double KRVButtonBase::localValueFromRemote(double remoteValue) const
{
    return mRemoteBinding ? mRemoteBinding->transformRemoteValueToLocal(remoteValue) : remoteValue;
}

void KRVButtonBase::sendRemoteFeedback(double localValue) const
{
    if (mRemoteBinding && mRemoteBinding->supportsWriteBack())
        mRemoteBinding->sendRemoteFeedback(localValue);
}

void KRVButtonBase::highlightMidiMappedControlForAction(std::uint32_t, bool highlight)
{
    if (highlight)
        beginHotMap();
    else
        endHotMap();
}
