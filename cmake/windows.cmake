# KOLMIR for 64-bit Windows: Debian's MinGW-w64 compilers and the Qt built
# with them by scripts/build-windows.
#   KOLMIR_WINDOWS_QT  where that Qt is installed (or the same variable in the
#                      environment)
#   QT_HOST_PATH       the build machine's Qt of the same version, whose moc,
#                      rcc and uic run during the build (default: /usr)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)

if(NOT KOLMIR_WINDOWS_QT AND DEFINED ENV{KOLMIR_WINDOWS_QT})
    set(KOLMIR_WINDOWS_QT "$ENV{KOLMIR_WINDOWS_QT}")
endif()
if(NOT QT_HOST_PATH)
    set(QT_HOST_PATH /usr)
endif()
# The compiler checks run this file again in a project of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KOLMIR_WINDOWS_QT QT_HOST_PATH)

if(KOLMIR_WINDOWS_QT)
    # Qt's packages are found below its folder, as the Windows side's.
    list(PREPEND CMAKE_FIND_ROOT_PATH "${KOLMIR_WINDOWS_QT}")
    list(PREPEND CMAKE_PREFIX_PATH "${KOLMIR_WINDOWS_QT}")
    set(QT_HOST_PATH_CMAKE_DIR "${QT_HOST_PATH}/lib/${CMAKE_LIBRARY_ARCHITECTURE}/cmake")
    if(NOT IS_DIRECTORY "${QT_HOST_PATH_CMAKE_DIR}")
        file(GLOB QT_HOST_PATH_CMAKE_DIR "${QT_HOST_PATH}/lib/*-linux-gnu/cmake")
    endif()
endif()
