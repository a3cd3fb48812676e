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

// Where the folder part of a name ends: its last "/" (or, on Windows, "\\").
inline std::size_t last_separator(const std::string& name)
{
#ifdef _WIN32
    return name.find_last_of("/\\");
#else
    return name.rfind('/');
#endif
}

// The folder part of a name: "." for a bare name.
inline std::string folder_of(const std::string& name)
{
    const std::size_t slash = last_separator(name);
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? name.substr(0, 1) : name.substr(0, slash);
}

// Whether a name starts at the root ("/x"; on Windows "C:/x", "\\\\host\\x" too).
inline bool is_absolute(const std::string& name)
{
#ifdef _WIN32
    if (name.size() >= 3 && name[1] == ':' && (name[2] == '/' || name[2] == '\\'))
        return true;
    return !name.empty() && (name[0] == '/' || name[0] == '\\');
#else
    return !name.empty() && name[0] == '/';
#endif
}

// The name without its folder part.
inline std::string base_of(const std::string& name)
{
    const std::size_t slash = last_separator(name);
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

inline std::string name_of(const std::filesystem::path& path)
{
    const std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
}

} // namespace os
