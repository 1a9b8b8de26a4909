// The baseline of the status benchmark: a console program that does nothing.
int main() { return 0; }
