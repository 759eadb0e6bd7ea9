# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64);
# the programs and tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static runtime: the .exe files need no DLL beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
find_program(ZUDREL_WINE NAMES wine wine64 REQUIRED)
# Every Wine process of the tests runs with the kernel's address randomization
# off, and so does every process it starts (the personality is inherited).
# Debian's wine64 has no preloader to hold Wine's fixed addresses before
# anything else is mapped, and it is linked at 0x7d000000, so the kernel puts
# its heap anywhere in the gigabyte above.  About one start in 7,700 that heap
# covers 0x7ffe0000, the page Wine must map the shared user data at, and the
# program ends before its first line with exit status 1 ("failed to map the
# shared user data", an error line that WINEDEBUG=-all hides; the test preset
# keeps Wine's error lines for that reason).  Without randomization the heap
# starts right after the loader.
find_program(ZUDREL_SETARCH NAMES setarch REQUIRED)
set(ZUDREL_WINE_LAYOUT ${ZUDREL_SETARCH} x86_64 -R)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZUDREL_WINE_LAYOUT} ${ZUDREL_WINE})
