# Sources of the desktop shell. The classes live in lumido_windows so the
# tests can drive them; the executable keeps only the glue.
target_sources(lumido-desktop PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Desktop.cpp)
target_link_libraries(lumido-desktop PRIVATE lumido_command_line)
target_sources(lumido_windows PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/AboutDlg.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CmdTarget.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HelpFile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HistoryWnd.h
    ${CMAKE_CURRENT_LIST_DIR}/HistoryWnd.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MainFrame.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TarvoxApp.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TarvoxDoc.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TarvoxView.cpp)
# A build that is run where it was built finds the manual in its sources.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/HelpFile.cpp
    DIRECTORY ${PROJECT_SOURCE_DIR}
    PROPERTIES COMPILE_DEFINITIONS LUMIDO_SOURCE_TREE="${PROJECT_SOURCE_DIR}")

# The monitor window.
include(${CMAKE_CURRENT_LIST_DIR}/../watch/window.cmake)
