#include "win32/process.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <string_view>
#include <thread>
#include <vector>

#include "core/capped_text.h"
#include "core/cmdline.h"
#include "core/text.h"
#include "win32/handle.h"
#include "win32/syserror.h"
#include "win32/utf16.h"

namespace pellowin::win32 {
namespace {

bool isExistingFile(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A pipe whose write end the child inherits and whose read end stays ours.
bool makeOutputPipe(UniqueHandle& readEnd, UniqueHandle& writeEnd) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!CreatePipe(&read, &write, &inheritable, 0)) return false;
    readEnd.reset(read);
    writeEnd.reset(write);
    return SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0) != 0;
}

UniqueHandle openNullInput() {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return UniqueHandle(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inheritable, OPEN_EXISTING, 0, nullptr));
}

// The child's own copy of the handle it is to read: the original stays
// uninheritable, so no other child that starts meanwhile can get it.
UniqueHandle inheritableCopy(HANDLE lent) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), lent, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
        return UniqueHandle();
    return UniqueHandle(copy);
}

void drain(HANDLE pipe, CappedText& into) {
    std::vector<char> buffer(65536);
    for (;;) {
        DWORD got = 0;
        // ERROR_BROKEN_PIPE is the normal end: the child closed its end.
        if (!ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) ||
            got == 0)
            return;
        into.append(std::string_view(buffer.data(), got));
    }
}

// Limits what the child inherits to its three standard handles, so that no
// other handle of ours (an open file, another pipe) leaks into it.
class InheritList {
public:
    explicit InheritList(HANDLE* handles, std::size_t count) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
        initialised_ = true;
        ready_ = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                           count * sizeof(HANDLE), nullptr, nullptr) != 0;
    }
    InheritList(const InheritList&) = delete;
    InheritList& operator=(const InheritList&) = delete;
    ~InheritList() {
        if (initialised_) DeleteProcThreadAttributeList(list());
    }
    bool ready() const { return ready_; }
    LPPROC_THREAD_ATTRIBUTE_LIST list() {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    }

private:
    std::vector<unsigned char> storage_;
    bool initialised_ = false;
    bool ready_ = false;
};

}  // namespace

std::string cannotStart(const std::string& program) { return "cannot start " + program + ": "; }

Expected<UniqueHandle> createKillOnCloseJob() {
    // No security attributes: the handle is not inheritable.
    UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
    if (!job.valid()) return Error(lastErrorMessage());
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // A crash of the child ends it at once instead of waiting on an error
    // report that no one attends to.
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits))
        return Error(lastErrorMessage());
    return job;
}

std::wstring environmentBlockWithDefaults(
    const std::vector<std::pair<std::string, std::string>>& defaults) {
    return environmentBlockWith(defaults, {});
}

std::wstring environmentBlockWith(const std::vector<std::pair<std::string, std::string>>& defaults,
                                  const std::vector<std::pair<std::string, std::string>>& forced) {
    std::vector<std::wstring> entries;
    if (wchar_t* block = GetEnvironmentStringsW(); block != nullptr) {
        for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1)
            entries.emplace_back(entry);
        FreeEnvironmentStringsW(block);
    }
    // "=C:=C:\..." entries (the current folders of drives) start with '=':
    // their name is up to the second '='.
    auto nameOf = [](const std::wstring& entry) { return entry.substr(0, entry.find(L'=', 1)); };
    auto sameName = [](const std::wstring& a, const std::wstring& b) {
        return equalIgnoringCase(a, b);
    };
    for (const auto& [name, value] : forced) {
        const std::wstring wideName = widen(name);
        entries.erase(
            std::remove_if(entries.begin(), entries.end(),
                           [&](const std::wstring& e) { return sameName(nameOf(e), wideName); }),
            entries.end());
        entries.push_back(wideName + L"=" + widen(value));
    }
    for (const auto& [name, value] : defaults) {
        const std::wstring wideName = widen(name);
        const bool set = std::any_of(entries.begin(), entries.end(), [&](const std::wstring& e) {
            return sameName(nameOf(e), wideName);
        });
        if (!set) entries.push_back(wideName + L"=" + widen(value));
    }
    // Windows keeps the block sorted by name, without regard to case.
    std::stable_sort(
        entries.begin(), entries.end(), [&](const std::wstring& a, const std::wstring& b) {
            const std::wstring left = nameOf(a);
            const std::wstring right = nameOf(b);
            return CompareStringOrdinal(left.c_str(), static_cast<int>(left.size()), right.c_str(),
                                        static_cast<int>(right.size()), TRUE) == CSTR_LESS_THAN;
        });
    std::wstring block;
    for (const std::wstring& entry : entries) {
        block += entry;
        block.push_back(L'\0');
    }
    if (entries.empty()) block.push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

Expected<ProcessResult> runProcess(const std::string& program,
                                   const std::vector<std::string>& arguments,
                                   const ProcessOptions& options) {
    return runProcess(program, arguments, options, UniqueHandle());
}

Expected<ProcessResult> runProcess(const std::string& program,
                                   const std::vector<std::string>& arguments,
                                   const ProcessOptions& options, UniqueHandle standardInput) {
    const OutputCaps caps = options.caps;
    std::wstring wideProgram = widen(program);
    if (!isExistingFile(wideProgram))
        return Error(cannotStart(quote(program)) + "file does not exist");

    UniqueHandle outRead, outWrite, errRead, errWrite;
    if (!makeOutputPipe(outRead, outWrite) || !makeOutputPipe(errRead, errWrite)) {
        return Error(cannotStart(program) + lastErrorMessage());
    }
    UniqueHandle nullInput =
        standardInput.valid() ? inheritableCopy(standardInput.get()) : openNullInput();
    if (!nullInput.valid()) return Error(cannotStart(program) + lastErrorMessage());

    HANDLE inherited[] = {nullInput.get(), outWrite.get(), errWrite.get()};
    InheritList inheritList(inherited, std::size(inherited));
    // Without the list the child would inherit every inheritable handle of ours.
    if (!inheritList.ready()) return Error(cannotStart(program) + lastErrorMessage());

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nullInput.get();
    startup.StartupInfo.hStdOutput = outWrite.get();
    startup.StartupInfo.hStdError = errWrite.get();
    Expected<UniqueHandle> job = createKillOnCloseJob();
    if (!job.ok())
        return Error("cannot create a job object for " + program + ": " + job.error().message());

    // Suspended until it is in the job, so that no instruction of it runs outside.
    // Detached: the child has no console at all, so nothing it does can wait
    // on ours (libpq opens CONIN$ to ask for a password, whatever standard
    // input is). CREATE_NO_WINDOW would give it a console without a window,
    // whose input no one can type into.
    const DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED |
                        EXTENDED_STARTUPINFO_PRESENT | DETACHED_PROCESS;
    startup.lpAttributeList = inheritList.list();

    // CreateProcessW may write into the command line buffer, so it gets a copy of its own.
    std::wstring commandLine = widen(buildCommandLine(program, arguments));
    std::vector<wchar_t> commandLineBuffer(commandLine.begin(), commandLine.end());
    commandLineBuffer.push_back(L'\0');

    // Built only when there is something to add: otherwise the child gets
    // our environment as the system passes it on.
    std::wstring environment;
    if (!options.environmentDefaults.empty() || !options.environmentForced.empty())
        environment = environmentBlockWith(options.environmentDefaults, options.environmentForced);
    const std::wstring workingFolder = widen(options.workingFolder);

    PROCESS_INFORMATION info{};
    if (!CreateProcessW(wideProgram.c_str(), commandLineBuffer.data(), nullptr, nullptr, TRUE,
                        flags, environment.empty() ? nullptr : environment.data(),
                        workingFolder.empty() ? nullptr : workingFolder.c_str(),
                        &startup.StartupInfo, &info)) {
        return Error(cannotStart(program) + lastErrorMessage());
    }
    UniqueHandle process(info.hProcess);
    UniqueHandle thread(info.hThread);
    auto endSuspended = [&](const std::string& failure) {
        const std::string message = failure + lastErrorMessage();
        TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), INFINITE);
        return Error(message);
    };
    if (!AssignProcessToJobObject(job.value().get(), process.get()))
        return endSuspended("cannot assign " + program + " to its job object: ");
    if (ResumeThread(thread.get()) == static_cast<DWORD>(-1))
        return endSuspended("cannot resume " + program + ": ");
    // Our copies of the child's ends must go, or the pipes never report their end.
    outWrite.reset();
    errWrite.reset();
    nullInput.reset();
    standardInput.reset();

    CappedText output(caps.headBytes, caps.tailBytes);
    CappedText errors(caps.headBytes, caps.tailBytes);
    std::thread errorReader([&] { drain(errRead.get(), errors); });
    drain(outRead.get(), output);
    errorReader.join();

    WaitForSingleObject(process.get(), INFINITE);
    DWORD exitCode = 0;
    GetExitCodeProcess(process.get(), &exitCode);
    ProcessResult result;
    result.exitCode = exitCode;
    result.standardOutput = output.text();
    result.standardError = errors.text();
    result.standardOutputBytes = output.totalBytes();
    result.standardErrorBytes = errors.totalBytes();
    return result;
}

}  // namespace pellowin::win32
