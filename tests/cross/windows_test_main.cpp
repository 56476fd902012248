// main() of the C++ test programs in a Windows build. It ends the process with TerminateProcess
// once every result is printed: a guard from the time the library ran on the MinGW-w64 OpenMP
// runtime, kept because a clean-up that hangs at exit turns a finished run into a time-out.
// That runtime (libgomp-1.dll on winpthreads) could hang in its DLL_PROCESS_DETACH when the
// process exited while worker threads that a smaller team released are still ending: ExitProcess stops them
// wherever they are, and the runtime's clean-up then waits for a lock that one of them held.
// A plain OpenMP program whose last parallel region has fewer threads than an earlier one
// shows it under wine about every other run. The hang comes after every result is printed;
// ending the process with TerminateProcess, which runs no DLL clean-up, keeps it from
// turning a finished run into a time-out.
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
