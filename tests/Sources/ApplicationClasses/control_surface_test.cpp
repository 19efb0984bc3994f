// The control-surface layer: value mapping, the object cache by document, the
// one registered surface, and feedback.

#include "Sources/ApplicationClasses/ControlSurfaceManager.h"

#include "platform/core/PropertyList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <unistd.h>

namespace korvo::shell {
namespace {

namespace fs = std::filesystem;

TEST(RemoteBinding, LinearMappingWithoutClamping)
{
    // The checks build on one another: the same binding is first read with its default ranges,
    // then given 0..127 and 0..1, then reversed.
    RemoteBindingInfo b(1004, 0, 3);
    EXPECT_EQ(b.remoteMin(), 0.0);
    EXPECT_EQ(b.remoteMax(), 1.0);
    EXPECT_FALSE(b.supportsWriteBack());
    b.setRemoteMin(0, 127);
    b.setLocalMin(0, 1);
    // With remote 0..127 and local 0..1, 63.5 / 127 gives 0.5 and 0.25 * 127 gives 31.75. 254 lies
    // twice as far as the maximum and gives 2.0, and -1 mapped outward gives -127.
    struct Case {
        double in, out;
        bool toLocal;
    } cases[] = {
        {63.5, 0.5, true}, {0.25, 31.75, false}, {254, 2.0, true}, // beyond the range: not clamped
        {-1, -127, false},
    };
    for (auto c : cases)
        EXPECT_DOUBLE_EQ(c.toLocal ? b.transformRemoteValueToLocal(c.in) : b.transformLocalValueToRemote(c.in), c.out)
            << c.in;
    // The local minimum may exceed the maximum: remote 127 is the full way along, so the result is
    // 1 + 1 * (0 - 1) = 0.
    b.setLocalMin(1, 0); // reversed
    EXPECT_DOUBLE_EQ(b.transformRemoteValueToLocal(127), 0.0);

    // Empty ranges answer the other range's minimum instead of dividing by zero.
    RemoteBindingInfo fresh(1, 0, 0);
    // No local range has been set yet, so the span to divide by is zero and the answer is the
    // remote minimum, 0.
    const double r = fresh.transformLocalValueToRemote(0.7);
    EXPECT_TRUE(std::isfinite(r));
    EXPECT_EQ(r, 0.0);
    // Here the remote range is the empty one. Mapping 5 would be 0 / 0, so the local minimum -3
    // comes back.
    fresh.setRemoteMin(5, 5);
    fresh.setLocalMin(-3, 3);
    EXPECT_EQ(fresh.transformRemoteValueToLocal(5), -3.0);
}

// A recording surface: it keeps each write as command, specifier and value, and answers getCmdInfo
// from fields that a test can change between calls.
struct Surface final : ControlSurface {
    bool writeable = true;
    double lo = 0, hi = 127;
    bool answers = true;
    std::vector<std::tuple<std::int64_t, std::int64_t, double>> written;
    void writeValue(std::int64_t c, std::int64_t s, double v) override { written.emplace_back(c, s, v); }
    void getCmdInfo(std::int64_t, std::int64_t, bool& w, double& mn, double& mx) override
    {
        // Returning early leaves the three output references as the caller set them, which exposes
        // the caller's own defaults.
        if (!answers)
            return;
        w = writeable;
        mn = lo;
        mx = hi;
    }
};

// Stands for a control in the cache. It keeps the binding it is handed, so a test can read the
// binding's ranges and send feedback through it.
struct Handler final : RemoteControlHandler {
    std::shared_ptr<RemoteBindingInfo> info;
    void setROZBindingInfo(std::shared_ptr<ROZRemoteBindingInfo> i) override
    {
        info = std::dynamic_pointer_cast<RemoteBindingInfo>(std::move(i));
        // A control states its own local range. Without one the range would be empty, and each
        // value sent to the surface would become the remote minimum.
        info->setLocalMin(0, 1);
    }
    void handleRemoteUIEventWithSelector(const std::string&, double) override {}
};

// A manager built from a one-entry binding table on disk. The key mappings are declared before the
// manager that takes them, so they are destroyed after it.
struct Fixture {
    // The process id keeps test processes that run at the same time out of each other's directory.
    fs::path dir = fs::temp_directory_path() / ("korvo-surface-" + std::to_string(::getpid()));
    KeyMappingManager keys;
    std::unique_ptr<ControlSurfaceManager> manager;
    Fixture()
    {
        fs::create_directories(dir);
        // Only command 1005 is bound here. The tests rely on that when they use 777 as a command
        // without a binding.
        const char* xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>ROZ Bindings</key><array>
<dict><key>command id</key><integer>1005</integer><key>action</key><string>takeValueForRemoteEvent:</string>
<key>action id</key><integer>1</integer><key>binding object</key><integer>1</integer><key>target type</key><integer>2</integer>
<key>command name</key><string>Track Volume</string></dict>
</array></dict></plist>)";
        auto root = core::readXmlPropertyList(std::string_view(xml));
        // EXPECT rather than ASSERT, because a fatal assertion returns from its function and
        // cannot be used in a constructor. The && keeps an unparsed root from being dereferenced.
        EXPECT_TRUE(root && core::writePropertyListFile(dir / "table.xml", *root));
        manager = std::make_unique<ControlSurfaceManager>(keys, dir / "table.xml", dir / "user.xml");
    }
    ~Fixture() { fs::remove_all(dir); }
};

// Only the addresses matter: they serve as two distinct document keys, and the values are not
// read.
int docA, docB;

TEST(ControlSurfaceManager, CacheByDocumentAndApplication)
{
    Fixture f;
    ControlSurfaceManager& m = *f.manager;
    Handler app, a;
    EXPECT_EQ(m.objectForCommand(1005, 0, nullptr), nullptr); // no cache yet
    m.cacheObject(&app, 1005, 0, nullptr);
    // The same command is cached twice, under no document and under docA, so the lookups below
    // must tell the two apart.
    m.cacheObject(&a, 1005, 2, &docA);
    EXPECT_EQ(m.objectForCommand(1005, 0, nullptr), &app);
    EXPECT_EQ(m.objectForCommand(1005, 2, &docA), &a);
    EXPECT_EQ(m.objectForCommand(1005, 0, &docB), nullptr); // never cached: not the application level
    // Command, specifier and document must all match: this lookup differs from the cached entry in
    // the specifier alone, the next one in the command alone.
    EXPECT_EQ(m.objectForCommand(1005, 3, &docA), nullptr);
    EXPECT_EQ(m.objectForCommand(1004, 2, &docA), nullptr);

    Handler none;
    m.cacheObject(&none, 777, 0, &docA); // no binding: nothing cached, no remote binding
    EXPECT_EQ(none.info, nullptr);
    EXPECT_EQ(m.objectForCommand(777, 0, &docA), nullptr);

    // Without a surface: writeable NO, remote 0..1.
    ASSERT_TRUE(a.info);
    EXPECT_FALSE(a.info->supportsWriteBack());
    EXPECT_EQ(a.info->remoteMax(), 1.0);
    EXPECT_EQ(a.info->remoteCmd(), 1005u);
    EXPECT_EQ(a.info->remoteSpecifier(), 2u);
    EXPECT_EQ(a.info->remoteGroup(), 0u);

    m.clearDocument(&docA);
    EXPECT_EQ(m.objectForCommand(1005, 2, &docA), nullptr);
    // An entry under the other document gives clearObjectCache something to remove, since docA's
    // has just gone.
    m.cacheObject(&a, 1005, 2, &docB);
    m.clearObjectCache();
    EXPECT_EQ(m.objectForCommand(1005, 2, &docB), nullptr);
    EXPECT_EQ(m.objectForCommand(1005, 0, nullptr), &app); // the application level stays
}

TEST(ControlSurfaceManager, SurfaceRangeAndFeedback)
{
    Fixture f;
    ControlSurfaceManager& m = *f.manager;
    auto surface = std::make_shared<Surface>();
    // Registered before anything is cached, because the binding takes its write-back flag and
    // remote range from the surface when the object is cached.
    m.registerControlSurface(surface);
    Handler h;
    m.cacheObject(&h, 1005, 4, &docA);
    ASSERT_TRUE(h.info);
    EXPECT_TRUE(h.info->supportsWriteBack());
    EXPECT_EQ(h.info->remoteMax(), 127.0);

    // The handler's local range is 0..1 and the surface's is 0..127, so 0.5 * 127 = 63.5 goes out
    // with the binding's own command and specifier.
    h.info->sendRemoteFeedback(0.5); // the control moved: the surface shows 63.5
    ASSERT_EQ(surface->written.size(), 1u);
    EXPECT_EQ(surface->written[0], std::make_tuple(std::int64_t(1005), std::int64_t(4), 63.5));
    // Called on the manager directly, the value is not mapped: 2.0 arrives as 2.0.
    m.sendRemoteFeedback(1005, 5, 1, 2.0); // the group is not passed on
    EXPECT_EQ(surface->written[1], std::make_tuple(std::int64_t(1005), std::int64_t(1), 2.0));

    // A surface that leaves the answers alone: the defaults stand.
    surface->answers = false;
    Handler quiet;
    m.cacheObject(&quiet, 1005, 5, &docA);
    EXPECT_FALSE(quiet.info->supportsWriteBack());
    EXPECT_EQ(quiet.info->remoteMax(), 1.0);

    // Unregistering another surface leaves the registered one.
    Surface other;
    // The surface to remove is matched by its address, so one that was not registered changes
    // nothing.
    m.unregisterControlSurface(&other);
    EXPECT_EQ(m.controlSurface(), surface.get());
    m.unregisterControlSurface(surface.get());
    EXPECT_EQ(m.controlSurface(), nullptr);
    // The binding outlives the registration. The test's own shared pointer keeps the surface
    // readable, and its count of writes stays at 2.
    h.info->sendRemoteFeedback(1.0); // no surface: dropped
    EXPECT_EQ(surface->written.size(), 2u);
}

} // namespace
} // namespace korvo::shell
