/*
 * Joins the escaped file name and the system's text for an error number into one line of reason.
 */
#include "os/failure.hpp"

#include <cstring>
#ifdef _WIN32
#include "os/win/wide.hpp"
#endif

#include "text/escaped.hpp"

namespace os {

std::string system_reason(const std::string& name, int error)
{
#ifdef _WIN32
    return text::escaped(name) + ": " + os::win::error_text(error);
#else
    return text::escaped(name) + ": " + std::strerror(error);
#endif
}

} // namespace os
