#pragma once
// Strips of real input, send and output buses on a session of a virtual
// device (12 outputs, manual clock) in a console with the built-in skin and
// this library's section classes, registered for the test only.
#include "Sources/MixerView/BusViews/KRVBusView.h"
#include "Sources/MixerView/Sections/KRVSectionView.h"
#include "Sources/MixerView/Skin/KRVSkin.h"
#include "Sources/MixerView/BusViews/KRVTrackView.h"
#include "Sources/MixerView/Console/MixerView.h"
#include "Sources/MixerView/Sections/SectionLayoutManager.h"
#include "support/InputBusTestSupport.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace striptest {

// The section classes registered with the track view now, registered again as
// they were (and no other) when the object goes: a fixture that registers
// classes for its strips leaves the table to the next suite as it found it.
class ScopedSectionClasses {
public:
    ScopedSectionClasses();
    ~ScopedSectionClasses();
    ScopedSectionClasses(const ScopedSectionClasses&) = delete;
    ScopedSectionClasses& operator=(const ScopedSectionClasses&) = delete;

private:
    std::vector<std::pair<std::string, SectionFactory>> classes_;
};

std::vector<std::int64_t> Channels(std::int64_t first, std::int64_t count);

class StripSession : public sourcetest::SourceSession {
protected:
    void SetUp() override;
    void TearDown() override;
    // The output bus with these outputs (device channel lists), in the document.
    void MakeOutputs(const std::vector<std::vector<std::int64_t>>& outputs);
    std::shared_ptr<SendBus> MakeSendBus(std::int64_t channels = 2);
    // A bus view of the bus, among the console's, at x.
    std::shared_ptr<KRVBusView> MakeBusView(Bus* bus, std::int64_t groupType, double x = 100);
    // The section of that type in a column of the bus view.
    template <class T>
    T* Section(KRVBusView& view, std::int64_t type, std::int64_t column = 0) const
    {
        return dynamic_cast<T*>(view.trackViewAtIndex(column)->manager()->sectionWithType(type));
    }

    std::optional<ScopedSectionClasses> mSectionClasses; // the strip sections registered for the test
    std::unique_ptr<MixerView> mConsole;
    std::vector<std::shared_ptr<KRVBusView>> mViews; // released before the buses
};

} // namespace striptest
