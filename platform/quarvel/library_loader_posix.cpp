// The library loader on POSIX systems: dlopen and dlsym, with the checks
// that keep a damaged or strange file from crashing the host inside them.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "platform/quarvel/library_loader.h"

namespace quarvel {
namespace {

// Reads exactly `size` bytes at `offset`, or returns false.
bool ReadAt(int file, std::uint64_t offset, void* into, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(into);
  while (size > 0) {
    ssize_t got = pread(file, bytes, size, static_cast<off_t>(offset));
    if (got <= 0) return false;
    bytes += got;
    offset += static_cast<std::uint64_t>(got);
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool Within(std::uint64_t offset, std::uint64_t length, std::uint64_t fileSize) {
  return offset <= fileSize && length <= fileSize - offset;
}

// The loader maps what the program headers name; a part past the end of the
// file would fault when touched (SIGBUS), so a file whose headers point past
// its end is refused before it is handed to the loader. Returns an empty
// text when the file looks whole.
std::string CheckElfFile(const std::string& path) {
  int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return "";  // the loader says why
  std::string problem;
  struct stat status {};
  ElfW(Ehdr) header{};
  if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
    problem = "it is not a regular file";
  } else if (!ReadAt(file, 0, &header, sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
    problem = "it is not an ELF file";
  } else if (header.e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32)) {
    problem = "it is an ELF file of another word size";
  } else {
    auto size = static_cast<std::uint64_t>(status.st_size);
    std::uint64_t headersLength = std::uint64_t{header.e_phnum} * header.e_phentsize;
    if (header.e_phentsize != sizeof(ElfW(Phdr)) || !Within(header.e_phoff, headersLength, size)) {
      problem = "its program headers lie past the end of the file (truncated?)";
    }
    if (header.e_shnum > 0 && !Within(header.e_shoff, std::uint64_t{header.e_shnum} * header.e_shentsize, size)) {
      problem = "its section headers lie past the end of the file (truncated?)";
    }
    for (int i = 0; problem.empty() && i < header.e_phnum; ++i) {
      ElfW(Phdr) segment{};
      if (!ReadAt(file, header.e_phoff + std::uint64_t{header.e_phentsize} * static_cast<std::uint64_t>(i), &segment,
                  sizeof segment)) {
        problem = "its program headers cannot be read";
      } else if (segment.p_type == PT_LOAD && !Within(segment.p_offset, segment.p_filesz, size)) {
        problem = "a segment lies past the end of the file (truncated?)";
      }
    }
  }
  close(file);
  return problem;
}

}  // namespace

const char* const kPluginFileName = "libKinetarium.so";

void* OpenLibrary(const std::string& path, std::string& reason) {
  // A name without a slash would be looked for on the loader's search path;
  // the host is given paths, so it is taken as one in the working folder.
  std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  std::string problem = CheckElfFile(file);
  if (!problem.empty()) {
    reason = "the file cannot be a library: " + problem;
    return nullptr;
  }
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* text = dlerror();
    reason = text ? text : "unknown reason";
  }
  return library;
}

LibraryFunction FindLibraryFunction(void* library, const char* name) {
  void* address = dlsym(library, name);
  if (!address) return nullptr;
  // Only a function may be called: a data symbol of the same name is not an
  // entry point.
  Dl_info info{};
  void* entry = nullptr;
  if (dladdr1(address, &info, &entry, RTLD_DL_SYMENT) == 0 || !entry) return nullptr;
  // The symbol's type sits in the low four bits of st_info in both classes.
  int type = static_cast<const ElfW(Sym)*>(entry)->st_info & 0xF;
  if (type != STT_FUNC && type != STT_GNU_IFUNC) return nullptr;
  return reinterpret_cast<LibraryFunction>(address);
}

void CloseLibrary(void* library) { dlclose(library); }

std::string ExecutableFolder() {
  char buffer[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return "";
  std::string executable(buffer, static_cast<std::size_t>(length));
  return executable.substr(0, executable.rfind('/') + 1);
}

}  // namespace quarvel
