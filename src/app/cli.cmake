# Sources of the command line and the headless monitor.
