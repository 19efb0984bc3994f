#pragma once
// The process-wide list of MIDI controllers, created on first use. Only what a
// session's teardown asks for is here so far.

#include <cstdint>
#include <memory>
#include <vector>

class CAEMIDIController;

class CAEMIDIControllerList {
public:
    // The list, created on first use.
    static CAEMIDIControllerList& Get();
    // Whether it has been created (callers that only clean up use this).
    static bool Exists();

    std::uint32_t GetNumberControllers() const { return std::uint32_t(mSources.size()); }
    // The controller of the index-th source; null when out of range.
    CAEMIDIController* GetController(std::uint32_t index) const;

private:
    CAEMIDIControllerList() = default;
    std::vector<std::unique_ptr<CAEMIDIController>> mSources;
};
