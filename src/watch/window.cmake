# The monitor window, a part of the windows library. With --simulate it runs
# its line on the built-in simulated modem.
target_sources(lumido_windows PRIVATE ${CMAKE_CURRENT_LIST_DIR}/WatchDlg.cpp)
target_link_libraries(lumido_windows PRIVATE lumido_sim)
