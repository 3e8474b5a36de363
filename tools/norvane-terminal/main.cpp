// norvane-terminal: the console of the virtual terminal (see console.h).
#include "console.h"

int main(int argc, char** argv) { return nvt::console_main(argc, argv); }
