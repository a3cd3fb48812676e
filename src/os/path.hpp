// Names in UTF-8, the program's own text, as std::filesystem paths and
// back. A plain std::string would be taken in the ANSI code page on
// Windows; on POSIX systems both are the same bytes.
#pragma once

#include <filesystem>
#include <string>

namespace os {

inline std::filesystem::path path_of(const std::string& utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The folder part of a name written with "/": "." for a bare name.
inline std::string folder_of(const std::string& name)
{
    const std::size_t slash = name.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : name.substr(0, slash);
}

inline std::string name_of(const std::filesystem::path& path)
{
    const std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
}

} // namespace os
