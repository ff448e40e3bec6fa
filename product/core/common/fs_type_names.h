// File-system type names (see fs_types.h).
#pragma once

#include "product/core/common/fs_types.h"
