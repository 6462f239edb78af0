// The same checks as C++: see header_test.c.
#include "header_test.c"
