#include "os/failure.hpp"

#include <cstring>

namespace os {

std::string system_reason(const std::string& name, int error)
{
    return name + ": " + std::strerror(error);
}

} // namespace os
