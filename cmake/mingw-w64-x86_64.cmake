# Cross-build for 64-bit Windows with mingw-w64 (scripts/build-windows).
# The -posix compilers: the -win32 ones have no std::mutex or std::thread,
# and the unsuffixed names switch to them once both variants are installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
# The message compiler (zembd's event-log message table).
set(ZEMB_MC_COMPILER x86_64-w64-mingw32-windmc)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A static runtime: the programs need no libstdc++, libgcc or libwinpthread
# DLL beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Tests and the programs they start run under Wine (scripts/test sets the
# prefix up and starts its wineserver first).
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
