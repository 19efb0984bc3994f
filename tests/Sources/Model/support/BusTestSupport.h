#pragma once
// Buses and tracks on a session of a virtual device with a manual clock: an
// output bus made from a device profile, input-like buses whose tracks are fed
// by DC generators, a recording document, a record of the model's
// notifications and of the alerts shown.

#include "Sources/Model/Document/ApplicationServices.h"
#include "Sources/Model/Document/BusDocument.h"
#include "Sources/Model/Document/QuilletUtilities.h"
#include "Sources/Model/DataObjects/Bus.h"
#include "Sources/Model/DataObjects/KRVColorManager.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "Sources/Model/DataObjects/Track.h"
#include "platform/app/NotificationCenter.h"
#include "platform/app/UserDefaults.h"
#include "support/ModelTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class AudioDeviceProfile;
class CAEAUSource;
class CAETrack;

namespace bustest {

// Every notification of the listed names, in the order posted.
class NotificationLog {
public:
    struct Entry {
        std::string name;
        const void* object;
    };
    explicit NotificationLog(std::vector<std::string> names);
    // What each notification saw, when asked: called during the delivery.
    void onPost(std::function<void(const korvo::app::Notification&)> hook) { hook_ = std::move(hook); }

    const std::vector<Entry>& entries() const { return entries_; }
    std::vector<std::string> names() const;
    std::size_t count(const std::string& name) const;
    void clear() { entries_.clear(); }

private:
    std::vector<Entry> entries_;
    std::function<void(const korvo::app::Notification&)> hook_;
    std::vector<korvo::app::NotificationCenter::Observation> observations_;
};

// A document that knows its buses by position and counts its changes.
class FakeDocument : public BusDocument {
public:
    std::int64_t indexOfBus(const Bus& bus) const override;
    std::int64_t masterBusCount() const override { return masterBuses; }
    void updateChangeCountDone() override { ++changes; }

    std::map<const Bus*, std::int64_t> positions;
    std::int64_t masterBuses = 0;
    int changes = 0;
};

// Answers every alert with its default button and keeps what was asked.
class RecordedAlerts {
public:
    RecordedAlerts();
    ~RecordedAlerts();
    std::vector<AlertRequest> alerts;

private:
    AlertRunner previous_;
};

// Application services with a colour manager of their own (over private user
// defaults), installed while the object lives; counts the requests.
class PrivateColorManager : public ApplicationServices {
public:
    PrivateColorManager();
    ~PrivateColorManager() override;
    KRVColorManager& sharedColorManager() override
    {
        ++requests;
        return *manager_;
    }
    KRVColorManager& manager() { return *manager_; }
    int requests = 0;

private:
    std::unique_ptr<korvo::app::UserDefaults> defaults_;
    std::unique_ptr<KRVColorManager> manager_;
    ApplicationServices* previous_ = nullptr;
};

// A track adopting an engine strip, as the input and send kinds do.
class StripTrack : public Track {
public:
    StripTrack(Bus* owner, CAEffectStrip* strip) : Track(owner) { mTrackObject = strip; }
    // Called between the removal notification and the engine's removal.
    std::function<void()> onRemoveSends;

protected:
    void _removeSends() override
    {
        if (onRemoveSends)
            onRemoveSends();
    }
};

// A bus of a master bus that owns one DC generator source, removed with it.
class SourceBus : public Bus {
public:
    SourceBus(MasterBus* master, CAEAUSource* source) : mMaster(master), mSource(source) {}
    MasterBus* masterBus() override { return mMaster; }
    CAEAUSource* source() const { return mSource; }
    // What the bus did with its source, in order ("take", "remove").
    std::vector<std::string> sourceEvents;
    std::function<void()> onRemoveSource;

protected:
    CAETrackSource* _getSourceForRemoval() override;
    void _removeSource(CAETrackSource* source) override;

private:
    MasterBus* mMaster;
    CAEAUSource* mSource;
};

// An output bus on a fresh virtual device (manual clock, 12 outputs, 2 inputs).
class ModelSession : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // A profile of the device whose outputs are the given device channel lists
    // (six channels: 5.1; three to five: a constrained arc; more than six: a
    // plain configuration, which has no layout).
    std::shared_ptr<AudioDeviceProfile> Profile(const std::vector<std::vector<std::int64_t>>& outputs) const;
    // The output bus of that profile (expected to work), its document set.
    void MakeMaster(const std::vector<std::vector<std::int64_t>>& outputs);
    // A bus with `tracks` tracks of `channels` channels fed by one DC generator
    // (every channel `level`); the bus is the document's too.
    std::shared_ptr<SourceBus> MakeSourceBus(std::uint32_t tracks, std::uint32_t channels, float level = 1.0f);
    void Start();
    // One device cycle; the last sample of a device channel.
    void Cycle();
    float Output(std::uint32_t deviceChannel) const;

    std::unique_ptr<modeltest::ScopedVirtualDevice> mDevice;
    FakeDocument mDocument;
    std::shared_ptr<MasterBus> mMaster;
    std::vector<std::shared_ptr<Bus>> mBuses; // released before the output bus
};

// The catalogue entry of a registered unit.
std::shared_ptr<KRVComponentWrapper> Entry(const korvo::au::ComponentDescription& description);

} // namespace bustest
