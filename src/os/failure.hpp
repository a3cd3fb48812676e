// The one failure that ends a run, and the system's reason for one.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace os {

// What the user is told of any failed write to an output file: the disk is
// the likely cause, and the system's reason follows on the standard error.
inline constexpr const char* diskspace_message = "Error: Check diskspace";

// A failure that ends the run: the message is the program's own text, the
// status the exit status it ends with, and the reason, when the system gave
// one, "NAME: reason" for the standard error.
class failure : public std::runtime_error {
public:
    failure(const std::string& message, int status, std::string reason = {})
        : std::runtime_error(message), status_(status), reason_(std::move(reason))
    {}
    int status() const noexcept { return status_; }
    const std::string& reason() const noexcept { return reason_; }

private:
    int status_;
    std::string reason_;
};

// "NAME: the system's text for error", the name as text::escaped shows it.
std::string system_reason(const std::string& name, int error);

} // namespace os
