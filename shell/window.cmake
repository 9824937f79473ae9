# The progress window. shell_progress: what each timer tick decides, without a
# display. shell_window: the window around it (Win32 on Windows; on Linux GTK 3
# when a display is there, else the terminal).
add_library(shell_progress STATIC ${CMAKE_CURRENT_LIST_DIR}/progress_logic.cpp)
target_link_libraries(shell_progress PUBLIC engine shell_core platform)
updater_warnings(shell_progress)
