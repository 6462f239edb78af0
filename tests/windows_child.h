// The Windows tests' helper processes: the test program run again with
// "--child" and the part it plays, talking to the test through its standard
// input and output.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>

// What a child process does.

inline void Tell(const std::string& bytes)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// Waits for a byte from the test, or for the test to be gone.
inline void Await()
{
    char received = 0;
    DWORD read = 0;
    ReadFile(GetStdHandle(STD_INPUT_HANDLE), &received, 1, &read, nullptr);
}

// The test's side of a child: this program run again in the current folder,
// its standard input and output (and error) on pipes. A child still running
// when the object goes is ended.
class Child {
public:
    explicit Child(const std::string& words)
    {
        SECURITY_ATTRIBUTES inherited {sizeof inherited, nullptr, TRUE};
        HANDLE childIn = nullptr;
        HANDLE childOut = nullptr;
        if (!CreatePipe(&childIn, &in_, &inherited, 0)) {
            return;
        }
        if (!CreatePipe(&out_, &childOut, &inherited, 0)) {
            CloseHandle(childIn);
            return;
        }
        // The test's ends stay with the test, also away from later children.
        SetHandleInformation(in_, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(out_, HANDLE_FLAG_INHERIT, 0);
        char program[MAX_PATH] = {};
        GetModuleFileNameA(nullptr, program, MAX_PATH);
        std::string command = "\"" + std::string(program) + "\" --child " + words;
        STARTUPINFOA startup {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = childIn;
        startup.hStdOutput = childOut;
        startup.hStdError = childOut;
        PROCESS_INFORMATION info {};
        if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
            process_ = info.hProcess;
            CloseHandle(info.hThread);
        }
        CloseHandle(childIn);
        CloseHandle(childOut);
    }
    ~Child()
    {
        if (process_ != nullptr) {
            if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
                End();
            }
            CloseHandle(process_);
        }
        CloseHandle(in_);
        CloseHandle(out_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return process_ != nullptr; }
    void Send()
    {
        DWORD written = 0;
        WriteFile(in_, "x", 1, &written, nullptr);
    }
    // Up to count bytes of what the child tells; fewer when it ends first.
    std::string Receive(std::size_t count = SIZE_MAX)
    {
        std::string received;
        char buffer[4096];
        DWORD read = 0;
        while (received.size() < count &&
               ReadFile(out_, buffer, static_cast<DWORD>(std::min<std::size_t>(sizeof buffer, count - received.size())),
                        &read, nullptr) &&
               read > 0) {
            received.append(buffer, read);
        }
        return received;
    }
    // Its exit code, once it has ended.
    DWORD ExitCode()
    {
        DWORD code = STILL_ACTIVE;
        WaitForSingleObject(process_, INFINITE);
        GetExitCodeProcess(process_, &code);
        return code;
    }
    void End()
    {
        TerminateProcess(process_, 9);
        WaitForSingleObject(process_, INFINITE);
    }

private:
    HANDLE process_ = nullptr;
    HANDLE in_ = nullptr;
    HANDLE out_ = nullptr;
};

