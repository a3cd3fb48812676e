#include "os/failure.hpp"

#include <cstring>
#ifdef _WIN32
#include "os/win/wide.hpp"
#endif

#include "text/shown.hpp"

namespace os {

std::string system_reason(const std::string& name, int error)
{
#ifdef _WIN32
    return text::shown(name) + ": " + os::win::error_text(error);
#else
    return text::shown(name) + ": " + std::strerror(error);
#endif
}

} // namespace os
