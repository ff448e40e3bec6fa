// The path of the library's own file (or, failing that, of the running program).
#pragma once

#include <string>

namespace Common {

// Absolute, normalised path of the library's file; of the running program when the library's
// own file name cannot be found; empty when neither can be found.
std::string GetModulePath();
// GetModulePath widened byte by byte: a byte below 0x80 stays, a byte b from 0x80 up becomes
// 0xF800 | b, the escape form of bytes in file names.
std::u16string GetModulePathWide();
// Appends `path` to `base`, resolving "." and ".."; an absolute path restarts from "/".
void NormalizePath(std::string& base, const char* path);

namespace detail {
// The module path for a file name as the dynamic loader reports it, with `cwd` as the current
// directory (null: it cannot be read), before the fallback to the running program.
std::string ResolveModuleName(const std::string& name, const char* cwd);
// The widening of GetModulePathWide.
std::u16string WidenPath(const std::string& path);
}  // namespace detail

}  // namespace Common
