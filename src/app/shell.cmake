# Sources of the desktop shell.
target_sources(lumido PRIVATE Desktop.cpp)
