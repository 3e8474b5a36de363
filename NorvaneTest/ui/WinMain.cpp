// The program's entry: everything happens in AfxWinMain and the application object.
#include "App.h"

int main(int argc, char** argv) { return AfxWinMain(argc, argv); }
