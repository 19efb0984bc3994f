#include "platform/midi/System.h"

namespace korvo::midi::detail {

std::unique_ptr<Backend> openAlsaBackend(System&)
{
    return nullptr;
}

} // namespace korvo::midi::detail
