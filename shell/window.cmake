# The progress window. shell_progress: what each timer tick decides, without a
# display. shell_window: the window around it (Win32 on Windows; on Linux GTK 3
# when a display is there, else the terminal).
add_library(shell_progress STATIC ${CMAKE_CURRENT_LIST_DIR}/progress_logic.cpp)
target_link_libraries(shell_progress PUBLIC shell_app engine app platform)
updater_warnings(shell_progress)

add_library(shell_window STATIC ${CMAKE_CURRENT_LIST_DIR}/progress_window.cpp)
target_link_libraries(shell_window PUBLIC shell_progress shell_app app platform)
target_link_libraries(shell_window PRIVATE updater_icon_png)
updater_warnings(shell_window)
# The toolkit window on its own, so that its test needs no more than it.
if(WIN32)
  add_library(toolkit_window STATIC ${PROJECT_SOURCE_DIR}/platform/toolkit/no_toolkit_window.cpp)
else()
  find_package(PkgConfig)
  if(PkgConfig_FOUND)
    pkg_check_modules(GTK3 IMPORTED_TARGET gtk+-3.0)
  endif()
  if(GTK3_FOUND)
    add_library(toolkit_window STATIC ${PROJECT_SOURCE_DIR}/platform/toolkit/gtk_window.cpp)
    target_link_libraries(toolkit_window PRIVATE PkgConfig::GTK3)
  else()
    message(STATUS "GTK 3 not found: the progress window shows on the terminal only")
    add_library(toolkit_window STATIC ${PROJECT_SOURCE_DIR}/platform/toolkit/no_toolkit_window.cpp)
  endif()
endif()
target_link_libraries(toolkit_window PUBLIC platform)
updater_warnings(toolkit_window)
target_link_libraries(shell_window PRIVATE toolkit_window)

if(WIN32)
  target_link_libraries(shell_window PUBLIC gdi32)
  # The icon is a resource object: it goes on the program's own link line.
  add_dependencies(shell_window updater_icon)
  target_link_libraries(shell_window INTERFACE $<TARGET_OBJECTS:updater_icon>)
endif()
