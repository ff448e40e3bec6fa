// The header's C checks, compiled as C++.
#include "layout.c"
