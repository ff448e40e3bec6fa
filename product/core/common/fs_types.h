// Names of file-system types, from the type number that statfs reports (f_type).
#pragma once

#include <cstdint>

// The short lower-case name of the type (low 32 bits of f_type), a static text; "" for a type
// outside the table. ext2, ext3 and ext4 all report 0xEF53 and are named "ext2".
const char* GetFileSystemTypeName(uint32_t type) noexcept;
