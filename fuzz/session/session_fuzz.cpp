// Session restore: a document's "Session Data" opened on a virtual device. A
// session that restores saves again; one that does not leaves nothing behind
// (the address sanitizer's leak check sees what would be).
#include "fuzz/FuzzSupport.h"

#include "engine/CAESession.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    korvo::fuzz::prepareProcess();
    korvo::core::Ref<korvo::core::Value> document = korvo::fuzz::readDocument(data, size);
    if (!document)
        return 0;
    CAESession* session = nullptr;
    if (CAESession::CreateFromDictionary(document.get(), &session, nullptr) != 0 || !session)
        return 0;
    korvo::core::Ref<korvo::core::MutableDictionary> saved;
    if (session->Save(saved) == 0 && saved)
        korvo::fuzz::checkRoundTrip(*saved);
    CAESession::Dispose(session);
    return 0;
}
