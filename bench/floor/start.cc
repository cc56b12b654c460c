// Starts and exits: the cost of process start alone. Built twice by run.sh,
// once as is and once linked against every shared library corvent needs.
int main() { return 0; }
