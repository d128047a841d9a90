// The program's entry point: everything happens in Main.
#include "main.hpp"

int main(int argc, char** argv) { Main::entry(argc, argv); }
