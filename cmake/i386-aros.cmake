# Cross-compiling for AROS on 32-bit x86 with an AROS kit: its i386-aros
# toolchain (toolchain/) and its SDK (sdk/) as the sysroot. Pass the kit's
# folder as -DVELTOR_AROS_KIT_DIR=... (tools/aros-kit unpacks one and prints it).
set(CMAKE_SYSTEM_NAME Generic)  # AROS is not one of CMake's systems
set(CMAKE_SYSTEM_PROCESSOR i386)
set(VELTOR_AROS ON CACHE BOOL "Build for AROS" FORCE)

if(NOT VELTOR_AROS_KIT_DIR AND DEFINED ENV{VELTOR_AROS_KIT_DIR})
  set(VELTOR_AROS_KIT_DIR $ENV{VELTOR_AROS_KIT_DIR})
endif()
if(NOT EXISTS "${VELTOR_AROS_KIT_DIR}/toolchain/i386-aros-g++")
  message(FATAL_ERROR "no AROS kit at '${VELTOR_AROS_KIT_DIR}' (set VELTOR_AROS_KIT_DIR)")
endif()
set(VELTOR_AROS_KIT_DIR ${VELTOR_AROS_KIT_DIR} CACHE PATH "The unpacked AROS kit")
# try_compile projects need it too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELTOR_AROS_KIT_DIR)

set(tc ${VELTOR_AROS_KIT_DIR}/toolchain/i386-aros)
set(CMAKE_C_COMPILER ${tc}-gcc)
set(CMAKE_CXX_COMPILER ${tc}-g++)
set(CMAKE_AR ${tc}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${tc}-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP ${tc}-strip CACHE FILEPATH "")
set(CMAKE_SYSROOT ${VELTOR_AROS_KIT_DIR}/sdk)
# An AROS program carries nothing of the C++ runtime: no exceptions, no RTTI.
set(CMAKE_CXX_FLAGS_INIT "-fno-exceptions -fno-rtti")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
