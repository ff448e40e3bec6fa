// Native path texts of the POSIX directories: joining a name onto a directory path and
// comparing directory paths.
#pragma once

#include <cstdint>
#include <string>

namespace PosixPath {

// Joins a native name onto a directory path, component by component. An absolute name
// replaces the path; empty and "." components are skipped; ".." removes the path's last
// component ("/" stays "/"). Bytes are bytes: "\" is an ordinary character.
void Join(std::string& path, const char* name);
std::string Joined(const std::string& path, const char* name);

// The path with a trailing "/" unless it is "/" itself.
std::string WithSeparator(const std::string& path);

// How `other` stands to `self`: 0 the same path, 1 inside it, 2 unrelated.
uint32_t Relation(const std::string& self, const std::string& other);

}  // namespace PosixPath
