#pragma once
// The latency window: the processing latency of a document. For each input
// track its strip's latency, with its source unit's (generators and
// instruments) and its insert effects' latencies below it, and for each send
// bus its strip's latency, in sample frames and in seconds. The figures are
// those of the current document when the window was made or last refreshed;
// refreshing without a document leaves them as they are.
//
// Threads. Main thread.

#include "platform/ui/OutlineView.h"
#include "platform/ui/WindowController.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class QPushButton;
class Track;
class TrackDocument;

namespace korvo::shell {

class KRVLatencyWindowController : public ui::WindowController, public ui::OutlineDataSource {
public:
    struct UnitEntry {
        std::string name;
        double seconds = 0;
        double frames = 0;
    };
    struct Entry {
        std::string name;
        std::uint64_t frames = 0;
        double seconds = 0;
        std::vector<UnitEntry> units; // "au list"
    };

    // The document to read (the application's current one by default).
    explicit KRVLatencyWindowController(std::function<TrackDocument*()> currentDocument = {});
    ~KRVLatencyWindowController() override;

    static constexpr const char* windowNibName() { return "LatencyWindow"; }
    const ui::ActionTable* actionTable() const override;

    ui::OutlineView* outlineView = nullptr;
    QPushButton* refreshButton = nullptr;

    // An entry of a strip: its latency in frames and in seconds at the rate
    // (0 s without a rate).
    static Entry makeEntry(std::string name, std::uint64_t frames, double sampleRate);
    // Seconds as the window shows them ("%.6f").
    static std::string secondsText(double seconds);

    void refresh(const ui::Sender& = {});
    void getDataFromActiveDocument();
    void addAULatencyInformationInDictionary(Entry& entry, const Track& track, double sampleRate) const;

    const std::map<int, Entry>& inputs() const { return inputs_; }
    const std::map<int, Entry>& buses() const { return buses_; }
    bool hasData() const { return hasData_; }

    // --- outline
    int numberOfChildren(ui::Item item) override;
    ui::Item child(int index, ui::Item item) override;
    bool isExpandable(ui::Item item) override;
    QVariant objectValue(const std::string& column, ui::Item item) override;

    static const char* const kInputsItem;
    static const char* const kBusesItem;

private:
    const Entry* entryOf(ui::Item item) const;
    const UnitEntry* unitOf(ui::Item item) const;

    std::function<TrackDocument*()> currentDocument_;
    std::map<int, Entry> inputs_;
    std::map<int, Entry> buses_;
    bool hasData_ = false;
};

} // namespace korvo::shell
