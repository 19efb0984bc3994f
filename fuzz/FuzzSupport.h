#pragma once
// Shared by the fuzz targets (libFuzzer): the process set-up the engine and
// the model need (a main run loop, private XDG folders, virtual devices only,
// the built-in and test units), and the document reader every restore path
// starts from.

#include "platform/core/PropertyList.h"

#include <cstddef>
#include <cstdint>

namespace korvo::fuzz {

// Once per process; later calls do nothing.
void prepareProcess();

// The input as a property list in either form; null when it is not one.
inline core::Ref<core::Value> readDocument(const std::uint8_t* data, std::size_t size)
{
    return core::readPropertyList(std::span<const std::uint8_t>(data, size));
}

// Writes the tree back in both forms and checks that the XML form reads back
// equal; aborts (a finding) when it does not.
void checkRoundTrip(const core::Value& tree);

} // namespace korvo::fuzz
