#pragma once
// Inspectors on documents of the virtual device: a fixture that makes a
// document with a generator track, inserts units on it (test units or
// installed LV2 plug-ins by URI), opens inspectors through a manager, and
// closes every inspector before the documents go.
#include "support/DocumentTestSupport.h"

#include "Sources/AUInspector/AUInspector.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace inspectortest {

class InspectorSession : public documenttest::DocumentSession {
protected:
    void SetUp() override;
    void TearDown() override;

    // A document with a DC generator of one stereo track at `level`.
    void MakeDocument(float level = 0.5f);
    Track& GeneratorTrack() const;
    // Inserts the unit into the generator track's slot; its handle.
    CAAudioUnit& Insert(const korvo::au::ComponentDescription& unit, std::int64_t slot = -1);
    CAAudioUnit& InsertPlugIn(const std::string& uri, std::int64_t slot = -1);
    // An inspector of the unit through the test's manager (with Option when createNew).
    AUInspector& Show(CAAudioUnit& unit, bool createNew = false, const std::string& view = {});
    // The left and right level the device plays (the last frame of a render).
    std::pair<float, float> Levels();
    // Closes every inspector (the managers', the kept ones) and lets them go.
    void CloseAllInspectors();

    std::filesystem::path mSettings;
    std::shared_ptr<TrackDocument> mDocument;
    std::shared_ptr<AUInputBus> mGenerator;
    std::vector<std::shared_ptr<KRVInspectorManager>> mManagers;
};

} // namespace inspectortest
