# Sources of the command line, the headless monitor and the command socket's
# clients. --simulate runs the built-in simulated modem in the same process.
target_sources(lumido PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/CommandLine.h
    ${CMAKE_CURRENT_LIST_DIR}/CommandLine.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Headless.h
    ${CMAKE_CURRENT_LIST_DIR}/Headless.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Check.h
    ${CMAKE_CURRENT_LIST_DIR}/Check.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HistoryCommand.h
    ${CMAKE_CURRENT_LIST_DIR}/HistoryCommand.cpp)
target_link_libraries(lumido PRIVATE lumido_sim)
