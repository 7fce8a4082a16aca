# Sources of the command line, the headless monitor and the command socket's
# clients. --simulate runs the built-in simulated modem in the same process.
# The command line's parser is both programs': the desktop program reads the
# same arguments that lumido handed over.
add_library(lumido_command_line STATIC
    ${CMAKE_CURRENT_LIST_DIR}/CommandLine.h
    ${CMAKE_CURRENT_LIST_DIR}/CommandLine.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HistoryCommand.h
    ${CMAKE_CURRENT_LIST_DIR}/HistoryCommand.cpp)
target_link_libraries(lumido_command_line PUBLIC lumido_core)
target_link_libraries(lumido PRIVATE lumido_command_line)
target_sources(lumido PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/Headless.h
    ${CMAKE_CURRENT_LIST_DIR}/Headless.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Check.h
    ${CMAKE_CURRENT_LIST_DIR}/Check.cpp)
target_link_libraries(lumido PRIVATE lumido_sim)
