// The window on Windows: BCryptGenRandom, CreateProcessW in a new process group, CTRL_BREAK,
// ShellExecuteW.
#include <windows.h>
#include <bcrypt.h>
#include <shellapi.h>

#include <string>

#include "platform.h"

bool ui_random_bytes(unsigned char* out, std::size_t n) {
  // The null algorithm handle is valid together with this flag; zero is the status for success.
  return BCryptGenRandom(nullptr, out, static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

namespace {

std::wstring wide(const std::string& text) {
  // The conversion reports a length of zero as an error, so empty text is answered here.
  if (text.empty()) {
    return std::wstring();
  }
  // The first call only measures. With an explicit length no terminating null is counted, so the
  // string gets its exact size.
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string narrow(const std::wstring& text) {
  if (text.empty()) {
    return std::string();
  }
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

// One argument as the C runtime's command-line parser reads it back.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) {
    line += L' ';
  }
  // An empty argument goes on to the quotes below, without which it would vanish from the line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  // Backslashes are special to the parser only in front of a quote, so they are counted until the
  // next character shows which case holds.
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote the run is doubled and one more escapes the quote: a"b becomes "a\"b". Before
    // other characters it is written as it was.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

}  // namespace

bool ui_spawn(const std::vector<std::string>& argv, const std::string& workDir, UiChild& child,
              std::string& error) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE errRead = nullptr;
  HANDLE errWrite = nullptr;
  HANDLE outRead = nullptr;
  HANDLE out = INVALID_HANDLE_VALUE;
  if (!CreatePipe(&errRead, &errWrite, &inherit, 0)) {
    error = "CreatePipe failed";
    return false;
  }
  if (!CreatePipe(&outRead, &out, &inherit, 0)) {
    error = "CreatePipe failed";
    CloseHandle(errRead);
    CloseHandle(errWrite);
    return false;
  }
  // Both pipe ends were created inheritable; the read ends belong to the server alone and must not
  // pass to a child.
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  // Reading NUL gives the end of input at once, so the child cannot wait for the console.
  HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  std::wstring line;
  for (const std::string& arg : argv) {
    append_quoted(line, wide(arg));
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION info = {};
  std::wstring dir = wide(workDir);
  // Without an application name the first word of the line is the program. CreateProcessW may
  // write into the line, hence the mutable buffer. The new process group is what ui_cancel_child
  // addresses.
  BOOL ok = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                           CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr,
                           dir.empty() ? nullptr : dir.c_str(), &startup, &info);
  // The server's copies of the write ends must go, or the pipes would not report their end after
  // the child exits.
  CloseHandle(out);
  if (in != INVALID_HANDLE_VALUE) {
    CloseHandle(in);
  }
  CloseHandle(errWrite);
  if (!ok) {
    error = argv[0] + ": cannot start it (error " + std::to_string(GetLastError()) + ")";
    CloseHandle(errRead);
    CloseHandle(outRead);
    return false;
  }
  // The process handle is kept for ui_wait_child, which closes it.
  CloseHandle(info.hThread);
  child.process = reinterpret_cast<long long>(info.hProcess);
  child.errRead = reinterpret_cast<long long>(errRead);
  child.outRead = reinterpret_cast<long long>(outRead);
  child.id = info.dwProcessId;
  return true;
}

long ui_read_child(const UiChild& child, int stream, char* buffer, std::size_t size) {
  DWORD got = 0;
  HANDLE pipe = reinterpret_cast<HANDLE>(stream == 1 ? child.outRead : child.errRead);
  // Once the last write end is closed and the pipe is empty, ReadFile fails with a broken pipe;
  // that is the normal end of the stream.
  if (!ReadFile(pipe, buffer, static_cast<DWORD>(size), &got, nullptr)) {
    return 0;
  }
  return static_cast<long>(got);
}

int ui_wait_child(UiChild& child) {
  // The readers must have finished, as their pipes are closed here before the wait.
  for (long long* pipe : {&child.outRead, &child.errRead}) {
    if (*pipe != -1) {
      CloseHandle(reinterpret_cast<HANDLE>(*pipe));
      *pipe = -1;
    }
  }
  HANDLE process = reinterpret_cast<HANDLE>(child.process);
  WaitForSingleObject(process, INFINITE);
  // The value that stands if the exit code cannot be had.
  DWORD code = 1;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  child.process = 0;
  // A code above 0x7FFFFFFF, such as an exception status, comes out negative.
  return static_cast<int>(code);
}

void ui_cancel_child(const UiChild& child) {
  // The child leads its own group, so its process id is the group's id. CTRL_C cannot be aimed at
  // a single group; CTRL_BREAK can.
  GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(child.id));
}

std::string ui_self_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) {
      return std::string();
    }
    // A path that does not fit returns the full buffer size, so a smaller count means it is
    // complete. Otherwise the buffer doubles, from 260 to 520 characters and on.
    if (n < path.size()) {
      path.resize(n);
      return narrow(path);
    }
    path.resize(path.size() * 2);
  }
}

void ui_open_browser(const std::string& url) {
  ShellExecuteW(nullptr, L"open", wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}
