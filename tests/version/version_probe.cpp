// A tiny executable that carries the program's version record, for the reader's tests.
int main() { return 0; }
