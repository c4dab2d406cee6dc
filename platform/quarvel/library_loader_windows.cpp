// The library loader on Windows: LoadLibrary and GetProcAddress. Paths are
// UTF-8 on the host's side and wide on the system's.
#include <windows.h>

#include <cstdint>

#include "platform/quarvel/library_loader.h"

namespace quarvel {
namespace {

std::wstring Wide(const std::string& text) {
  int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string Narrow(const std::wstring& wide) {
  int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length, nullptr, nullptr);
  return text;
}

std::string SystemMessage(DWORD code) {
  char* text = nullptr;
  DWORD length =
      FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = length ? std::string(text, length) : "error " + std::to_string(code);
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  return message;
}

// The DLLs that the library at fullPath imports and that can be found
// neither beside it nor where Windows looks for DLLs, separated by commas;
// empty when all are found or the file's import table cannot be read.
std::string MissingImports(const std::wstring& fullPath) {
  HMODULE mapped = LoadLibraryExW(fullPath.c_str(), nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE);
  if (!mapped) return "";
  // A module loaded as data is handed out with its low bits set.
  auto* base = reinterpret_cast<const unsigned char*>(reinterpret_cast<std::uintptr_t>(mapped) & ~std::uintptr_t{3});
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  std::string missing;
  if (dos->e_magic == IMAGE_DOS_SIGNATURE && nt->Signature == IMAGE_NT_SIGNATURE &&
      nt->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR_MAGIC) {
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    std::wstring folder = fullPath.substr(0, fullPath.find_last_of(L"\\/") + 1);
    auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
    for (; imports.VirtualAddress != 0 && entry->Name != 0; ++entry) {
      const char* name = reinterpret_cast<const char*>(base + entry->Name);
      std::wstring wideName = Wide(name);
      if (GetFileAttributesW((folder + wideName).c_str()) != INVALID_FILE_ATTRIBUTES) continue;
      if (HMODULE found = LoadLibraryExW(wideName.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {
        FreeLibrary(found);
        continue;
      }
      missing += (missing.empty() ? "" : ", ") + std::string(name);
    }
  }
  FreeLibrary(mapped);
  return missing;
}

// Why the library at fullPath could not be loaded, in the user's terms.
std::string LoadFailure(const std::wstring& fullPath, DWORD error) {
  if (GetFileAttributesW(fullPath.c_str()) == INVALID_FILE_ATTRIBUTES) return "there is no such file";
  if (error == ERROR_MOD_NOT_FOUND) {
    std::string missing = MissingImports(fullPath);
    if (!missing.empty()) {
      return "it needs " + missing +
             ", found neither beside it nor where Windows looks for DLLs (beside the host, the system folders, PATH)";
    }
    return "a DLL that it needs, or one that such a DLL needs, cannot be found";
  }
  std::string message = SystemMessage(error);
  // Some of the system's texts have a place for the file's name.
  std::size_t place = message.find("%1");
  if (place != std::string::npos) message.replace(place, 2, Narrow(fullPath));
  return message;
}

}  // namespace

const char* const kPluginFileName = "Kinetarium.dll";

void* OpenLibrary(const std::string& path, std::string& reason) {
  // A full path, so that the DLLs the plug-in imports (Newton.dll) are looked
  // for in its own folder first, as a user who copies them side by side
  // expects. No error dialog: the host reports the failure itself.
  std::wstring wide = Wide(path);
  std::wstring full(MAX_PATH, L'\0');
  DWORD length = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length > full.size()) {
    full.resize(length);
    length = GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
  }
  if (length == 0) {
    reason = SystemMessage(GetLastError());
    return nullptr;
  }
  full.resize(length);
  UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE library = LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  DWORD error = GetLastError();
  SetErrorMode(previousMode);
  if (!library) reason = LoadFailure(full, error);
  return reinterpret_cast<void*>(library);
}

LibraryFunction FindLibraryFunction(void* library, const char* name) {
  FARPROC address = GetProcAddress(static_cast<HMODULE>(library), name);
  if (!address) return nullptr;
  // Only a function may be called: an export of the same name that is data
  // lies in memory that cannot be executed.
  MEMORY_BASIC_INFORMATION memory{};
  if (VirtualQuery(reinterpret_cast<const void*>(address), &memory, sizeof memory) == 0) return nullptr;
  constexpr DWORD kExecutable = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  if ((memory.Protect & kExecutable) == 0) return nullptr;
  return reinterpret_cast<LibraryFunction>(address);
}

void CloseLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

std::string ExecutableFolder() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return "";
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  std::string executable = Narrow(buffer);
  return executable.substr(0, executable.find_last_of("\\/") + 1);
}

}  // namespace quarvel
