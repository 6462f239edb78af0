#include "fuzz_support.h"

// Every target starts in a private directory of its own.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    EnterPrivateDirectory();
    return 0;
}
