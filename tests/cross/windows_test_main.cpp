// main() of the C++ test programs in a Windows build. It ends the process with TerminateProcess,
// which runs no DLL clean-up, once every result is printed: a guard from the time the library ran
// on the MinGW-w64 OpenMP runtime (libgomp-1.dll), whose DLL_PROCESS_DETACH could hang under wine
// when the process exited while worker threads released by a smaller team were still ending. It
// is kept because a clean-up that hangs at exit would turn a finished run into a time-out.
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    return status;
}
