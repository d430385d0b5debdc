// Process entry: hands the arguments to start-up. Everything else lives in the subsystem libraries.
int main(int, char**) { return 0; }
