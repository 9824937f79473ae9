# Settings built into the executable. This is the one place they are set; pass
# -DUPDATER_<NAME>=... at configure time for a release build.
set(UPDATER_PRIMARY_HOST "127.0.0.1" CACHE STRING "Primary update server host")
set(UPDATER_SECONDARY_HOST "localhost" CACHE STRING "Secondary update server host (option -test)")
set(UPDATER_SERVER_PORT "80" CACHE STRING "Update server port")
set(UPDATER_MUTEX_NAME "OstraneSmartUpdaterMutex" CACHE STRING "Name of the single-instance mutex")
set(UPDATER_DEFAULT_NAME "updater.exe" CACHE STRING "File name the updater runs under")
set(UPDATER_VERSION_PATH_FORMAT "/qm24/versions/version.%s.%s.txt.bin" CACHE STRING "Server path of the version file")

configure_file(${CMAKE_CURRENT_LIST_DIR}/../config/settings.h.in
  ${CMAKE_BINARY_DIR}/generated/updater_settings.h @ONLY)
add_library(updater_settings INTERFACE)
target_include_directories(updater_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)
