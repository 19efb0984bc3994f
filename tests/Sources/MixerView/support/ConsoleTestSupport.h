#pragma once
// A console with the built-in skin over buses of the model's virtual-device
// session, and section classes registered for a test only.
#include "Sources/MixerView/BusViews/KRVBusView.h"
#include "Sources/MixerView/Sections/KRVSectionView.h"
#include "Sources/MixerView/Skin/KRVSkin.h"
#include "Sources/MixerView/BusViews/KRVTrackView.h"
#include "Sources/MixerView/Console/MixerView.h"
#include "support/BusTestSupport.h"

#include <memory>
#include <string>
#include <vector>

namespace consoletest {

// The console is 1200 x 600 with the default skin; it is not shown.
class ConsoleSession : public bustest::ModelSession {
protected:
    void SetUp() override;
    void TearDown() override;
    // A bus view of the bus in the console at x 100 (not among its bus views).
    std::shared_ptr<KRVBusView> MakeBusView(Bus* bus, std::int64_t groupType, double x = 100);

    std::unique_ptr<MixerView> mConsole;
    std::vector<std::shared_ptr<KRVBusView>> mViews; // released before the buses
};

// Registers section classes while the object lives (those registered before
// come back afterwards).
class ScopedSectionClasses {
public:
    ScopedSectionClasses(std::vector<std::pair<std::string, SectionFactory>> classes);
    ~ScopedSectionClasses();

private:
    std::vector<std::pair<std::string, SectionFactory>> previous_;
};

} // namespace consoletest
