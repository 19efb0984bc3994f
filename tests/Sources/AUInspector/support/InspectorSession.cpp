/*
 * Builds the chain from document to generator track to inserted unit to inspector, and takes it
 * down in the opposite order. MakeDocument has to come first: Insert, Show and Levels all reach
 * through mDocument or mGenerator. Show works on the last manager in mManagers and makes one on
 * first use, so a test that adds its own manager redirects later calls to it.
 */
#include "InspectorSession.h"

#include "SettingsFolders.h"

#include "Sources/Model/DataObjects/Track.h"
#include "platform/app/RunLoop.h"
#include "platform/lv2/Plugins.h"
#include "platform/ui/Window.h"
#include "platform/units/BuiltInUnits.h"
#include "support/BusTestSupport.h"

#include <QApplication>

namespace inspectortest {

void InspectorSession::SetUp()
{
    DocumentSession::SetUp();
    mSettings = useFreshSettingsFolders();
    korvo::units::registerBuiltIns();
    korvo::lv2::registerInstalledPlugins();
}

void InspectorSession::TearDown()
{
    // Inspectors show units of the document, so they close while it still exists.
    CloseAllInspectors();
    mGenerator.reset();
    mDocument.reset();
    DocumentSession::TearDown();
}

void InspectorSession::CloseAllInspectors()
{
    for (auto& manager : mManagers) {
        // Collected first, so that the manager's own list is not being walked while windows close.
        std::vector<AUInspector*> open;
        if (manager->currentInspector())
            open.push_back(manager->currentInspector());
        for (const auto& extra : manager->extraInspectors())
            open.push_back(extra.get());
        for (AUInspector* inspector : open)
            if (inspector->window())
                inspector->window()->performClose();
    }
    mManagers.clear();
    // Reopened inspectors that no manager took.
    for (korvo::ui::Window* w : korvo::ui::Window::orderedWindows())
        if (auto* inspector = dynamic_cast<AUInspector*>(w->windowController()); inspector && w->isVisible())
            w->performClose();
    // Gives work put off by the closing windows a chance to run before the caller goes on.
    korvo::app::runFor(std::chrono::milliseconds(20));
}

void InspectorSession::MakeDocument(float level)
{
    mDocument = NewDocument();
    ASSERT_TRUE(mDocument);
    mGenerator = AddGenerator(*mDocument, level);
    ASSERT_TRUE(mGenerator);
}

Track& InspectorSession::GeneratorTrack() const { return *mGenerator->trackAtIndex(0); }

CAAudioUnit& InspectorSession::Insert(const korvo::au::ComponentDescription& unit, std::int64_t slot)
{
    Track& track = GeneratorTrack();
    // A negative slot appends: with two inserts present, -1 becomes slot 2.
    const std::int64_t at = slot < 0 ? track.insertEffectsCount() : slot;
    EXPECT_EQ(track.addInsertEffect(*bustest::Entry(unit), at, 2, 2), 0);
    return *track.insertEffectAtIndex(at);
}

CAAudioUnit& InspectorSession::InsertPlugIn(const std::string& uri, std::int64_t slot)
{
    const korvo::lv2::PluginDescription* plugin = korvo::lv2::World::installed()->find(uri);
    EXPECT_NE(plugin, nullptr) << uri << " is not installed (scripts/setup.sh installs it)";
    // A missing plug-in is reported above, and an empty description goes on instead of a null
    // pointer being read.
    return Insert(plugin ? plugin->description : korvo::au::ComponentDescription{}, slot);
}

AUInspector& InspectorSession::Show(CAAudioUnit& unit, bool createNew, const std::string& view)
{
    if (mManagers.empty())
        mManagers.push_back(std::make_shared<KRVInspectorManager>());
    KRVInspectorManager& manager = *mManagers.back();
    manager.showInspectorForTrack(GeneratorTrack(), unit, createNew, view);
    if (createNew && !manager.extraInspectors().empty())
        return *manager.extraInspectors().back();
    return *manager.currentInspector();
}

std::pair<float, float> InspectorSession::Levels()
{
    const std::vector<float> played = Render(*mDocument);
    // Render gives three cycles of left then right.
    const std::size_t cycle = played.size() / 3, frames = cycle / 2;
    return {played[2 * cycle + frames - 1], played[2 * cycle + 2 * frames - 1]};
}

} // namespace inspectortest
