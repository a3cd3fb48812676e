#include "os/failure.hpp"

#include <cstring>

#include "text/shown.hpp"

namespace os {

std::string system_reason(const std::string& name, int error)
{
    return text::shown(name) + ": " + std::strerror(error);
}

} // namespace os
