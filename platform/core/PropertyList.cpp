#include "platform/core/PropertyList.h"

namespace korvo::core {

std::string Value::description() const
{
    return writeTextPropertyList(*this);
}

Ref<Value> readXmlPropertyList(std::string_view, std::string* error)
{
    if (error)
        *error = "not implemented yet";
    return nullptr;
}
Ref<Value> readXmlPropertyList(std::span<const std::uint8_t> xml, std::string* error)
{
    return readXmlPropertyList(std::string_view(reinterpret_cast<const char*>(xml.data()), xml.size()), error);
}
std::string writeXmlPropertyList(const Value&) { return {}; }
Ref<Value> readTextPropertyList(std::string_view, std::string* error)
{
    if (error)
        *error = "not implemented yet";
    return nullptr;
}
std::string writeTextPropertyList(const Value&) { return {}; }
Ref<Value> readPropertyList(std::span<const std::uint8_t>, std::string* error, PropertyListFormat*)
{
    if (error)
        *error = "not implemented yet";
    return nullptr;
}
bool isValidPropertyList(std::span<const std::uint8_t>) { return false; }
Ref<Value> readPropertyListFile(const std::filesystem::path&, std::string* error)
{
    if (error)
        *error = "not implemented yet";
    return nullptr;
}
bool writePropertyListFile(const std::filesystem::path&, const Value&, std::string* error)
{
    if (error)
        *error = "not implemented yet";
    return false;
}

} // namespace korvo::core
