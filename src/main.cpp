// Process entry: hands the arguments to start-up and returns its result as the exit status.
#include "player/startup.h"

int main(int argc, char** argv) { return RunPlayer(argc, argv); }
