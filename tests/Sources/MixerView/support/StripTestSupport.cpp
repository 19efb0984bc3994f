/*
 * Builds a console over a source session and undoes it afterwards. The section class table is
 * saved before the strip classes are registered and restored once views and console are released.
 * Bus views are kept both in the fixture and in the console, and send buses are entered in the
 * session's sources.
 */
#include "support/StripTestSupport.h"

#include "Sources/MixerView/Console/KRVStripSections.h"

namespace striptest {

std::vector<std::int64_t> Channels(std::int64_t first, std::int64_t count)
{
    std::vector<std::int64_t> channels;
    for (std::int64_t i = 0; i < count; ++i)
        channels.push_back(first + i);
    return channels;
}

ScopedSectionClasses::ScopedSectionClasses()
{
    for (auto& name : KRVTrackView::registeredSectionClassNames()) {
        // Look the factory up before the name is moved into the list.
        SectionFactory factory = KRVTrackView::registeredSectionClass(name);
        classes_.emplace_back(std::move(name), std::move(factory));
    }
}

ScopedSectionClasses::~ScopedSectionClasses()
{
    // Clear whatever is registered now, so that classes added since the snapshot go too, then put
    // the saved ones back.
    for (const auto& name : KRVTrackView::registeredSectionClassNames())
        KRVTrackView::registerSectionClass(name, nullptr);
    for (const auto& [name, factory] : classes_)
        KRVTrackView::registerSectionClass(name, factory);
}

void StripSession::SetUp()
{
    bustest::ModelSession::SetUp(); // the 12-output device
    mConsole = std::make_unique<MixerView>(korvo::core::Rect{{0, 0}, {1200, 600}});
    mConsole->setSkin(KRVSkin::defaultSkin());
    // The snapshot must precede the registration below, or the strip classes would be restored as
    // if they had been there before.
    mSectionClasses.emplace();
    registerStripSections();
}

void StripSession::TearDown()
{
    for (const auto& view : mViews) // the views go before the console they draw in
        mConsole->removeView(view.get());
    mViews.clear();
    mConsole.reset();
    mSectionClasses.reset();
    sourcetest::SourceSession::TearDown();
}

void StripSession::MakeOutputs(const std::vector<std::vector<std::int64_t>>& outputs)
{
    MakeMaster(outputs);
    mMaster->setDocument(&mSources);
}

std::shared_ptr<SendBus> StripSession::MakeSendBus(std::int64_t channels)
{
    korvo::Status status = -1;
    auto bus = SendBus::initWithNumChannels(channels, mMaster.get(), &status);
    EXPECT_EQ(status, 0);
    // The position is read before the bus joins the sends.
    mSources.positions[bus.get()] = mSources.sendBusCount();
    mSources.sends.push_back(bus);
    return bus;
}

std::shared_ptr<KRVBusView> StripSession::MakeBusView(Bus* bus, std::int64_t groupType, double x)
{
    auto view = std::make_shared<KRVBusView>(korvo::core::Rect{{x, 2}, {71, 560}}, bus, groupType, mConsole.get());
    mViews.push_back(view);
    mConsole->addView(view); // the console hands it the mouse
    return view;
}

} // namespace striptest
