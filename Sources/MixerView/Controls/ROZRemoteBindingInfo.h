#pragma once
// What a strip control needs of the control-surface binding it is given
// (setROZBindingInfo): the binding maps the surface's value range onto the
// control's local range, and carries value feedback back to the surface.
// The application shell's binding implements it.
//
//   void KRVVolumeSlider::setROZBindingInfo(const std::shared_ptr<ROZRemoteBindingInfo>& b)
//   {
//       target()->setROZBindingInfo(b);   // the section keeps it
//       b->setLocalMin(minValue(), maxValue());
//   }
//
// Threads. Main thread only.

#include <cstdint>

class ROZRemoteBindingInfo {
public:
    virtual ~ROZRemoteBindingInfo() = default;
    // The control's own value range.
    virtual void setLocalMin(double minimum, double maximum) = 0;
    // Whether the surface takes value feedback.
    virtual bool supportsWriteBack() const = 0;
    // Sends the control's new value to the surface, mapped to its range.
    virtual void sendRemoteFeedback(double localValue) const = 0;
    // A value the surface sent, mapped into the control's range.
    virtual double transformRemoteValueToLocal(double remoteValue) const = 0;
    // The item the surface addressed (for a strip command, the strip's index).
    virtual std::uint32_t remoteSpecifier() const = 0;
};
