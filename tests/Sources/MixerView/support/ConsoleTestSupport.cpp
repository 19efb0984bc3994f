/*
 * Puts a skinned console on top of the model session and makes bus views that refer back to it.
 */
#include "support/ConsoleTestSupport.h"

namespace consoletest {

void ConsoleSession::SetUp()
{
    ModelSession::SetUp();
    mConsole = std::make_unique<MixerView>(korvo::core::Rect{{0, 0}, {1200, 600}});
    mConsole->setSkin(KRVSkin::defaultSkin());
}

void ConsoleSession::TearDown()
{
    // Views hold a raw pointer to the console, so the fixture lets go of them first, then of the
    // console, and ends the session beneath last.
    mViews.clear();
    mConsole.reset();
    ModelSession::TearDown();
}

std::shared_ptr<KRVBusView> ConsoleSession::MakeBusView(Bus* bus, std::int64_t groupType, double x)
{
    auto view = std::make_shared<KRVBusView>(korvo::core::Rect{{x, 2}, {71, 400}}, bus, groupType, mConsole.get());
    mViews.push_back(view);
    return view;
}

ScopedSectionClasses::ScopedSectionClasses(std::vector<std::pair<std::string, SectionFactory>> classes)
{
    for (auto& [name, factory] : classes) {
        names_.push_back(name);
        KRVTrackView::registerSectionClass(name, std::move(factory));
    }
}

ScopedSectionClasses::~ScopedSectionClasses()
{
    for (const auto& name : names_)
        KRVTrackView::registerSectionClass(name, nullptr);
}

} // namespace consoletest
