// Entry of quillmote-launch.
#include "launch/launcher_main.h"

int main(int argc, char** argv) { return launcher_main(argc, argv); }
