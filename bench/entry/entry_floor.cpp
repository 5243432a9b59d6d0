// The start-up floor of the command line: an empty program linked against the same shared
// libraries as the main executable, so the loader does the same work and nothing else runs.
int main() { return 0; }
