// The same as C++: see header_unused.c.
#include "header_unused.c"
