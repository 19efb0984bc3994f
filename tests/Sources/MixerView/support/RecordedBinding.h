#pragma once
// A control-surface binding that keeps every value the control sends back to
// the surface, with the remote and local ranges alike.

#include "Sources/MixerView/Controls/ROZRemoteBindingInfo.h"

#include <cstdint>
#include <vector>

namespace striptest {

class RecordedBinding : public ROZRemoteBindingInfo {
public:
    void setLocalMin(double, double) override {}
    bool supportsWriteBack() const override { return true; }
    void sendRemoteFeedback(double value) const override { sent.push_back(value); }
    double transformRemoteValueToLocal(double x) const override { return x; }
    std::uint32_t remoteSpecifier() const override { return 0; }
    mutable std::vector<double> sent;
};

} // namespace striptest
