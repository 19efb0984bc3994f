#include "engine/CAEAudioInputManager.h"

#include "engine/CAEMixer.h"
#include "engine/CAESession.h"

using korvo::Status;
namespace status = korvo::status;
namespace au = korvo::au;

CAEAudioInputManager::CAEAudioInputManager(CAESession* session) : mSession(session)
{
    std::uint32_t channels = 0;
    if (session->GetOutputUnit().GetNumberChannels(au::Scope::input, 1, &channels) != status::ok || channels == 0)
        throw status::generalFailure;
}

CAEAudioInputManager::~CAEAudioInputManager() { delete mInputMixer; }

const CAAudioUnit* CAEAudioInputManager::GetMixerUnit() const
{
    return mInputMixer ? &mInputMixer->GetMixerUnit() : nullptr;
}

Status CAEAudioInputManager::RemoveAudioSourceAt(std::uint32_t index) { return status::badArgument; }

Status CAEAudioInputManager::DisableInput() { return status::ok; }

Status CAEAudioInputManager::EnableInput() { return status::ok; }

Status CAEAudioInputManager::ApplyGains() { return status::ok; }

Status CAEAudioInputManager::ReapplySources() { return status::ok; }

void CAEAudioInputManager::Print(FILE* file) const
{
    std::fprintf(file, "Input AudioDevice:\n");
    std::fprintf(file, "\tAudio Sources: %ld, wants input: %c\n", long(GetNumberSources()), 'F');
}
