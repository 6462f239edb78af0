// The C runtime's data of each thread (its errno, its locale and the like),
// for the libraries' entry routines on Windows. The runtime makes a thread's
// share on the thread's first use of it and ends the whole process where it
// finds no memory for it then. Asked for as each thread starts (the
// routine's DLL_THREAD_ATTACH), it is there when the thread calls later,
// also short of memory. Threads that were running before the library was
// loaded are not told of it: theirs is made on their first use.
#pragma once

#include <cerrno>

inline void MakeRuntimeThreadData()
{
    // errno lives in that data: reaching it makes it.
    errno = errno;
}
