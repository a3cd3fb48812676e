// The built program started as a Windows process (CreateProcessW), for
// support.hpp: standard output and standard error through pipes, standard
// input from the given bytes or NUL. What only POSIX has (signals, file
// size limits, another user, a start barrier) is not offered; the tests
// that need it are not built for Windows.
#pragma once

#include <windows.h>
// Old 16-bit names that windows.h still defines, and tests use as words.
#undef near
#undef far

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "os/win/wide.hpp"

// Reads and writes always block on Windows: a test's descriptor asks for
// nothing else there.
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif

namespace test_support {

namespace win_detail {

// One argument quoted so that the C runtime's parsing gives it back.
inline std::wstring quoted(const std::wstring& arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    std::size_t slashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        if (c == L'"')
            out.append(slashes * 2 + 1, L'\\');
        else
            out.append(slashes, L'\\');
        slashes = 0;
        out.push_back(c);
    }
    out.append(slashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

inline void read_all(HANDLE h, std::string& bytes)
{
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    ::CloseHandle(h);
}

} // namespace win_detail

class started_program {
public:
    started_program(const fs::path& dir, const std::vector<std::string>& args,
                    const run_options& options = {})
    {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE out_read, out_write, err_read, err_write, in_read, in_write;
        if (!::CreatePipe(&out_read, &out_write, &inherit, 0) ||
            !::CreatePipe(&err_read, &err_write, &inherit, 0) ||
            !::CreatePipe(&in_read, &in_write, &inherit, 0))
            std::abort();
        // The test's own ends stay out of the child.
        for (const HANDLE h : {out_read, err_read, in_write})
            ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
        HANDLE null_in = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inherit, OPEN_EXISTING, 0, nullptr);
        std::wstring line = win_detail::quoted(os::win::to_wide(MORVEX_BIN));
        for (const auto& a : args)
            line += L" " + win_detail::quoted(os::win::to_wide(a));
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = options.input ? in_read : null_in;
        startup.hStdOutput = out_write;
        startup.hStdError = err_write;
        PROCESS_INFORMATION info{};
        const std::wstring where = dir.wstring();
        if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                              where.c_str(), &startup, &info))
            std::abort();
        process_ = info.hProcess;
        pid_ = static_cast<int>(info.dwProcessId);
        ::CloseHandle(info.hThread);
        for (const HANDLE h : {out_write, err_write, in_read, null_in})
            ::CloseHandle(h);
        timeout_ = options.alarm_seconds > 0 ? options.alarm_seconds * 1000u : INFINITE;
        // Both read at once, so that neither pipe fills while the other waits.
        errors_reader_ = std::thread(win_detail::read_all, err_read, std::ref(errors_));
        if (options.input) {
            DWORD put = 0;
            ::WriteFile(in_write, options.input->data(), static_cast<DWORD>(options.input->size()),
                        &put, nullptr);
        }
        ::CloseHandle(in_write);
        out_ = out_read;
    }
    started_program(const started_program&) = delete;
    started_program& operator=(const started_program&) = delete;
    ~started_program()
    {
        if (out_ != nullptr)
            finish();
    }

    int pid() const { return pid_; }

    process_result finish()
    {
        process_result result;
        win_detail::read_all(out_, result.output);
        out_ = nullptr;
        errors_reader_.join();
        result.errors = std::move(errors_);
        if (::WaitForSingleObject(process_, timeout_) != WAIT_OBJECT_0) {
            // As an alarm would end a run that hangs.
            ::TerminateProcess(process_, 128 + SIGALRM);
            ::WaitForSingleObject(process_, INFINITE);
            result.signal = SIGALRM;
        } else {
            DWORD code = 0;
            ::GetExitCodeProcess(process_, &code);
            result.status = static_cast<int>(code);
        }
        ::CloseHandle(process_);
        return result;
    }

private:
    HANDLE process_ = nullptr;
    HANDLE out_ = nullptr;
    int pid_ = -1;
    unsigned timeout_ = INFINITE;
    std::string errors_;
    std::thread errors_reader_;
};

} // namespace test_support
