/*
 * Lists MIDI thru files through the base browser and moves settings between such a file and the
 * editor. Activating a file row reads it, checks it step by step and hands the record to the
 * editor only when every check has passed; saving takes the editor's record, writes it as a
 * property list and scans the folders again. The base class works on a plain pointer to the file
 * handler that mThruFile owns, so the two have to be changed together.
 */
#include "Sources/AUInspector/ThruPresetManager.h"

#include "Sources/AUInspector/HostedEditors/MIDIViewClasses/MIDIThruParamsEditor.h"
#include "Sources/AUInspector/InspectorStrings.h"
#include "platform/app/NotificationCenter.h"
#include "platform/midi/ThruParams.h"
#include "platform/ui/Presenter.h"

using korvo::core::Data;
using korvo::core::Dictionary;
using korvo::core::MutableDictionary;
using korvo::core::Ref;
using korvo::core::String;
using korvo::core::Value;
using korvo::ui::Item;
namespace midi = korvo::midi;

namespace {

constexpr std::string_view kThruExtension = "midithru";
constexpr const char* kNameKey = "name";
constexpr const char* kDataKey = "midi thru data";

} // namespace

ThruPresetManager::ThruPresetManager(QWidget* parent, bool scanNetwork) : CAFileBrowser(parent, scanNetwork)
{
    setTitle(inspectorString("MIDI Thru Presets"));
    mThruFile = std::make_unique<CAMIDIThruFile>(scanNetwork);
    setCAFileHandlingObject(mThruFile.get());
}

ThruPresetManager::~ThruPresetManager()
{
    // Cleared while this object is still whole: its members, the file handler among them, go
    // before the base class does.
    setDelegate(nullptr);
    setDataSource(nullptr);
}

std::string ThruPresetManager::fileExtension() const { return std::string(kThruExtension); }

std::string ThruPresetManager::nameKeyString() const { return kNameKey; }

void ThruPresetManager::rescanFiles()
{
    // The base lets go of the old handler first, because the assignment below destroys it and the
    // base would be left with a dangling pointer.
    unsetCAFileHandlingObject();
    mThruFile = std::make_unique<CAMIDIThruFile>(scansNetworkForFiles());
    setCAFileHandlingObject(mThruFile.get());
}

void ThruPresetManager::refuse(const std::string& fileName, const std::string& why)
{
    korvo::ui::Alert alert;
    alert.style = korvo::ui::Alert::Style::warning;
    alert.messageText = withArgument(inspectorString("The MIDI thru settings \"%@\" cannot be loaded."), fileName);
    alert.informativeText = why;
    korvo::ui::Presenter::current().runAlert(alert);
}

// True means there was nothing to refuse, which covers rows that are no file; false means an alert
// was shown. Each refusal returns before the editor, the current name or the observers are
// touched.
bool ThruPresetManager::itemWasActivated(Item item)
{
    const CAFileTree* node = nodeOfItem(item);
    if (!node || !mThruFile || !mThruFile->IsFileNode(node))
        return true;
    const std::string fileName = node->URL().filename().string();

    CAFileHandling::ValueRef read;
    std::string parseError;
    // A parser message is shown as it stands; the general text stands in when the read failed
    // without one.
    if (mThruFile->ReadFile(node, read, &parseError) != korvo::status::ok) {
        refuse(fileName, parseError.empty() ? inspectorString("The file is damaged or holds no MIDI thru settings.")
                                            : parseError);
        return false;
    }
    const auto* dict = korvo::core::valueCast<Dictionary>(read.get());
    const String* name = dict ? dict->get<String>(kNameKey) : nullptr;
    const Data* recordData = dict ? dict->get<Data>(kDataKey) : nullptr;
    if (!name || !recordData) {
        refuse(fileName, inspectorString("The file holds no MIDI thru settings."));
        return false;
    }
    const midi::ThruParamsBuffer record = midi::ThruParamsBuffer::fromBytes(std::as_bytes(recordData->bytes()));
    if (!record.valid()) {
        refuse(fileName, inspectorString("Its settings are incomplete."));
        return false;
    }
    std::string problem;
    if (!midi::isWithinRange(record.params(), &problem)) {
        refuse(fileName, withArgument(inspectorString("Its settings hold a value out of range (%@)."), problem));
        return false;
    }

    // Set before the notification goes out, so an observer that asks for the current name gets the
    // new one.
    mCurrentlySelectedPresetName = name->utf8();
    if (mThruParamsEditor)
        mThruParamsEditor->setThruParams(&record.params());
    korvo::app::NotificationCenter::defaultCenter().post(kNewMIDIThruPresetSelected, this);
    return true;
}

bool ThruPresetManager::savePresetWithName(std::string_view name, bool asLocal)
{
    // No editor, or an editor without a record, ends the save before anything is written.
    const midi::ThruParams* params = mThruParamsEditor ? mThruParamsEditor->thruParams() : nullptr;
    if (!params)
        return false;
    Ref<MutableDictionary> dict = MutableDictionary::create();
    dict->set(kNameKey, String::create(std::string(name)));
    dict->set(kDataKey, Data::create(params, params->size()));
    const bool written = writePropertyList(*dict, name, Location::root(asLocal ? kRootLocal : kRootUser));
    // Done after a failed write as well, so the list shows what is on disk in either case.
    rescanFiles();
    // The editor's settings are now the ones saved under that name, as after
    // loading that file (nothing is announced: nothing was applied).
    if (written)
        mCurrentlySelectedPresetName = std::string(name);
    return written;
}
